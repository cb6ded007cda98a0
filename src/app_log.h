#pragma once

#include <QString>

#include <functional>

/// The client's log: plain lines on standard output, no levels of its own. Access tokens
/// and connection parameters never go here.
void logLine(const QString& line);

using LogSink = std::function<void(const QString& line)>;

/// Replaces where log lines go (tests capture them); an empty sink restores standard
/// output. Returns the sink that was in place.
LogSink setLogSink(LogSink sink);
