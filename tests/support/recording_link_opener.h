#pragma once

#include "bloc/link_opener.h"

#include <QString>
#include <QStringList>

namespace testing_support {

/// Stands in for the browser: keeps every link it was handed and answers as the test says.
class RecordingLinkOpener : public LinkOpener {
public:
    /// Which links it says it can open: web links only, as the desktop's opener does, any link,
    /// or none (a system with no handler for them).
    enum class Accepts { WebLinks, AnyLink, NoLink };

    explicit RecordingLinkOpener(Accepts accepts = Accepts::WebLinks) : m_accepts(accepts) {}

    QCoro::Task<bool> canOpen(QString link) override {
        switch (m_accepts) {
            case Accepts::WebLinks:
                co_return DesktopLinkOpener::isWebLink(link);
            case Accepts::AnyLink:
                co_return true;
            case Accepts::NoLink:
                break;
        }
        co_return false;
    }
    QCoro::Task<bool> open(QString link) override {
        opened.append(link);
        co_return openAnswer;
    }

    /// The links handed to `open`, in order.
    QStringList opened;
    /// What `open` answers: whether the browser took the link.
    bool openAnswer = true;

private:
    Accepts m_accepts;
};

}  // namespace testing_support
