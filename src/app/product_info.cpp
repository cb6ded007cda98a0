/*
 * Getters keep no state and read the build settings on each call, so the properties need no change
 * signals.
 */
#include "app/product_info.h"

#include "build_settings.h"

ProductInfo::ProductInfo(QObject* parent) : QObject(parent) {}

// Decoded as UTF-8, so non-ASCII letters survive.
QString ProductInfo::name() const {
    return QString::fromUtf8(settings::productName);
}

QString ProductInfo::version() const {
    return QString::fromUtf8(settings::version);
}

int ProductInfo::windowWidth() const {
    return settings::windowWidth;
}

int ProductInfo::windowHeight() const {
    return settings::windowHeight;
}
