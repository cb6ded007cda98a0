// A screen reader presses each control through the accessibility interface (AT-SPI's and UI
// Automation's "press" both arrive as QAccessibleActionInterface::pressAction()), and the
// press must do what a click does. One row per control in addControls(): the screen it is on,
// its object name, what a screen reader is told about it, and what a click on it does. A new
// control is one more row there; a control on a screen not listed yet needs a value of Screen and
// the steps to it in open() as well.
#include "bloc/api_bloc.h"
#include "bloc/api_state.h"
#include "bloc/connection_watch.h"
#include "screen_driver.h"
#include "wait_until.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using testing_support::waitUntil;

Q_IMPORT_QML_PLUGIN(KevraPlugin)

namespace {

constexpr int kWaitMs = 3000;

/// The first object named `name` at or below `root`, through the items and the objects
/// declared inside them (a popup's content is declared inside the popup, not in the item
/// tree of the page that holds it).
QObject* findNamed(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        const auto childItems = item->childItems();
        for (QQuickItem* child : childItems)
            if (QObject* found = findNamed(child, name)) return found;
    }
    const auto children = root->children();
    for (QObject* child : children)
        if (QObject* found = findNamed(child, name)) return found;
    return nullptr;
}

}  // namespace

class AccessiblePressTest : public QObject {
    Q_OBJECT

public:
    /// Where a control is pressed: the window of the real client, brought there the way a user
    /// gets there. A dialog or sheet screen is open on top of the page that declares it.
    enum class Screen {
        LoadingError,         // the loading screen's "server unavailable" dialog
        Home,                 // the shell on the home tab, a premium user
        HomeFreeUser,         // the same, a free user
        HomeHelpSheet,        // the "social networks only" help sheet over the home tab
        HomePremiumRequired,  // the free user's "buy premium" dialog over the home tab
        HomeError,            // the home tab's "server unavailable" dialog
        HomeNoTraffic,        // connected, the check found no traffic through the server
        HomeProxyChanged,     // connected, another program changed the system proxy
        Picker,               // the location picker, pushed over the shell
        Premium,              // the shell on the premium tab
        PremiumError,         // the premium tab's dialog for a failed payment
        Settings,             // the shell on the settings tab
    };
    Q_ENUM(Screen)

    /// What a click on the control does, checked with the row's `argument`. The events the
    /// controller received are compared with the row's `sent` in every row besides.
    enum class Effect {
        Sends,            // only that: the controller received `sent`
        OpensLink,        // the stand-in browser was handed the link `argument`, and only it
        CopiesDeviceId,   // the clipboard holds `argument`
        SelectsTab,       // the tab `argument` is current, its page in view
        SelectsTariff,    // the page's tariff is number `argument`: its tile alone is checked
        SetsSocialOnly,   // the controller's routing is `argument`, and the switch shows it
        ShowsPage,        // the page named `argument` is on top of the window's stack
        SelectsLocation,  // the location named `argument` is selected and the picker has closed
        OpensPopup,       // the popup named `argument` is open
        ClosesPopup,      // the screen's dialog or sheet has closed
    };
    Q_ENUM(Effect)

private slots:
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_driver.watchWarnings();
        // A screen reader turns accessibility on, and so does the test, so that the controls run
        // as they do under one. The interfaces and their actions answer without it as well
        // (queryAccessibleInterface() builds them whatever the state); the offscreen platform has
        // no bridge to a screen reader, so the updates Qt sends once it is on go nowhere.
        QAccessible::setActive(true);
        // The rows below read the controller's links.
        m_driver.startController();
    }

    void init() { QVERIFY2(m_driver.takeWarnings().isEmpty(), "warnings left over from the last row"); }

    void cleanup() {
        m_engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList warnings = m_driver.takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Every control: what a click does, a screen reader's press does.
    void pressDoesWhatAClickDoes_data() { addControls(AllControls); }
    void pressDoesWhatAClickDoes() { act(QAccessibleActionInterface::pressAction()); }

    // Qt offers a check box or a radio button's "toggle" before its "press"; a screen reader may
    // well use that one.
    void toggleDoesWhatAClickDoes_data() { addControls(CheckableControls); }
    void toggleDoesWhatAClickDoes() { act(QAccessibleActionInterface::toggleAction()); }

private:
    enum Controls { AllControls, CheckableControls };

    /// The table of the controls: one row each.
    void addControls(Controls which) {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Effect>("effect");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QStringList>("sent");

        const QString retry = QStringLiteral("Повторить");
        const QString terms = QStringLiteral("Условия использования (Terms of use)");
        const QString privacy = QStringLiteral("Политика конфиденциальности (Privacy policy)");
        const QString payment =
            QStringLiteral("fetchPaymentLink:premium,month12,%1,token-1").arg(m_driver.contactEmail());
        const auto row = [which](const char* tag, Screen screen, const char* objectName,
                                 QAccessible::Role role, const QString& name, Effect effect,
                                 const QVariant& argument = {}, const QStringList& sent = {}) {
            const bool checkable = role == QAccessible::CheckBox || role == QAccessible::RadioButton;
            if (which == CheckableControls && !checkable) return;
            QTest::newRow(tag) << screen << QString::fromLatin1(objectName) << role << name << effect
                               << argument << sent;
        };

        row("loading: retry", Screen::LoadingError, "alertAction", QAccessible::Button, retry,
            Effect::ClosesPopup, {}, {QStringLiteral("reloadAuth")});

        row("home: power button", Screen::Home, "powerButton", QAccessible::Button,
            QStringLiteral("Включить VPN"), Effect::Sends, {}, {QStringLiteral("togglePowerButton")});
        row("home: power button, free user", Screen::HomeFreeUser, "powerButton", QAccessible::Button,
            QStringLiteral("Включить VPN"), Effect::OpensPopup, QStringLiteral("premiumRequiredDialog"));
        row("home: location bar", Screen::Home, "locationBar", QAccessible::Button,
            QStringLiteral("Локация: Германия"), Effect::ShowsPage, QStringLiteral("locationPicker"));
        row("home: help", Screen::Home, "socialOnlyHelp", QAccessible::Button,
            QStringLiteral("Что значит «Только для соц.сетей»"), Effect::OpensPopup,
            QStringLiteral("socialOnlyHelpSheet"));
        row("home: social networks only", Screen::Home, "socialOnlySwitch", QAccessible::CheckBox,
            QStringLiteral("Только для соц.сетей"), Effect::SetsSocialOnly, true);
        row("home: reconnect", Screen::HomeNoTraffic, "connectionCheckAction", QAccessible::Button,
            QStringLiteral("Переподключить"), Effect::Sends, {}, {QStringLiteral("reconnect")});
        row("home: put the proxy back", Screen::HomeProxyChanged, "connectionCheckAction",
            QAccessible::Button, QStringLiteral("Вернуть"), Effect::Sends, {},
            {QStringLiteral("restoreSystemProxy")});
        row("home: help sheet, close", Screen::HomeHelpSheet, "helpSheetClose", QAccessible::Button,
            QStringLiteral("Закрыть"), Effect::ClosesPopup);
        row("home: premium required, OK", Screen::HomePremiumRequired, "alertAction", QAccessible::Button,
            QStringLiteral("OK"), Effect::ClosesPopup);
        row("home: retry", Screen::HomeError, "alertAction", QAccessible::Button, retry, Effect::ClosesPopup,
            {}, {QStringLiteral("reload")});

        row("tabs: home", Screen::Settings, "navItem0", QAccessible::PageTab,
            QStringLiteral("Вкладка «Главная»"), Effect::SelectsTab, 0);
        row("tabs: premium", Screen::Home, "navItem1", QAccessible::PageTab,
            QStringLiteral("Вкладка «Премиум»"), Effect::SelectsTab, 1);
        row("tabs: settings", Screen::Home, "navItem2", QAccessible::PageTab,
            QStringLiteral("Вкладка «Настройки»"), Effect::SelectsTab, 2);

        row("picker: back", Screen::Picker, "pickerBack", QAccessible::Button, QStringLiteral("Назад"),
            Effect::ShowsPage, QStringLiteral("navigationBottomBar"));
        row("picker: second location", Screen::Picker, "locationItem1", QAccessible::Button,
            QStringLiteral("Нидерланды, пинг 77 мс"), Effect::SelectsLocation, QStringLiteral("Нидерланды"));

        // Twelve months are chosen when the tab opens.
        row("premium: 1 month", Screen::Premium, "tariff1", QAccessible::RadioButton,
            QStringLiteral("1 месяц, 189 ₽"), Effect::SelectsTariff, 1);
        row("premium: 3 months", Screen::Premium, "tariff2", QAccessible::RadioButton,
            QStringLiteral("3 месяца, 399 ₽"), Effect::SelectsTariff, 2);
        row("premium: 6 months", Screen::Premium, "tariff3", QAccessible::RadioButton,
            QStringLiteral("6 месяцев, 769 ₽"), Effect::SelectsTariff, 3);
        row("premium: continue", Screen::Premium, "continueButton", QAccessible::Button,
            QStringLiteral("Продолжить"), Effect::Sends, {}, {payment});
        row("premium: terms of use", Screen::Premium, "termsOfUseLink", QAccessible::Button, terms,
            Effect::OpensLink, m_driver.termsOfUseUrl());
        row("premium: privacy policy", Screen::Premium, "privacyPolicyLink", QAccessible::Button, privacy,
            Effect::OpensLink, m_driver.privacyPolicyUrl());
        row("premium: retry", Screen::PremiumError, "alertAction", QAccessible::Button, retry,
            Effect::ClosesPopup, {}, {QStringLiteral("reload")});

        row("settings: account", Screen::Settings, "accountCard", QAccessible::Button,
            QStringLiteral("Аккаунт: скопировать ID устройства"), Effect::CopiesDeviceId, kDeviceId);
        row("settings: channel", Screen::Settings, "telegramChannelRow", QAccessible::Button,
            QStringLiteral("Telegram про блокировки VPN"), Effect::OpensLink, m_driver.telegramChannelUrl());
        row("settings: support", Screen::Settings, "telegramSupportRow", QAccessible::Button,
            QStringLiteral("Поддержка в Telegram"), Effect::OpensLink, m_driver.telegramSupportUrl());
        row("settings: terms of use", Screen::Settings, "termsOfUseLink", QAccessible::Button, terms,
            Effect::OpensLink, m_driver.termsOfUseUrl());
        row("settings: privacy policy", Screen::Settings, "privacyPolicyLink", QAccessible::Button, privacy,
            Effect::OpensLink, m_driver.privacyPolicyUrl());
    }

    /// Takes the row's control to its screen, checks what a screen reader is told about it, has
    /// the screen reader do `action` and waits for what a click does.
    void act(const QString& action) {
        QFETCH(Screen, screen);
        QFETCH(QString, objectName);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(Effect, effect);
        QFETCH(QVariant, argument);
        QFETCH(QStringList, sent);

        QObject* scope = open(screen);
        QVERIFY(scope);
        auto* control = qobject_cast<QQuickItem*>(findNamed(scope, objectName));
        QVERIFY2(control, qPrintable(objectName + QStringLiteral(" is not on the screen")));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(actions);
        QVERIFY2(
            actions->actionNames().contains(action),
            qPrintable(QStringLiteral("offers only ") + actions->actionNames().join(QStringLiteral(", "))));

        QVERIFY2(!reached(effect, argument, sent, scope, control), "done before the press");
        actions->doAction(action);
        QVERIFY2(waitUntil([&] { return reached(effect, argument, sent, scope, control); }, kWaitMs),
                 qPrintable(action + QStringLiteral(" did not do what a click does")));
        // Whatever the press set moving has come to rest, and it was one click, not two.
        QVERIFY(waitUntil([this] { return !rootStack()->property("busy").toBool(); }, kWaitMs));
        QCOMPARE(m_driver.sentEvents(), sent);
    }

    static inline const QString kDeviceId = QStringLiteral("device-42");

    QQuickWindow* window() const {
        return m_engine ? qobject_cast<QQuickWindow*>(m_engine->rootObjects().value(0)) : nullptr;
    }

    QObject* named(const QString& name) const {
        return window() ? findNamed(window()->contentItem(), name) : nullptr;
    }

    QObject* rootStack() const { return named(QStringLiteral("rootStack")); }

    QObject* currentPage() const {
        QObject* stack = rootStack();
        return stack ? stack->property("currentItem").value<QObject*>() : nullptr;
    }

    /// Publishes a state and waits until the screens have received it.
    bool publish(ApiState state) {
        const int before = m_driver.deliveredCount();
        m_driver.publish(static_cast<int>(state));
        return waitUntil([&] { return m_driver.deliveredCount() > before; }, kWaitMs);
    }

    static bool waitOpened(QObject* popup) {
        return popup && waitUntil([popup] { return popup->property("opened").toBool(); }, kWaitMs);
    }

    /// Starts the client's window afresh with a new scripted controller, on its loading screen.
    bool startClient() {
        m_driver.startController();
        m_driver.setDeviceId(kDeviceId);
        m_driver.setClipboardText(QString());
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->load(QUrl(QStringLiteral("qrc:/Kevra/app/Main.qml")));
        QQuickWindow* shown = window();
        if (!shown) return false;
        shown->show();
        shown->setProperty("contentReady", true);
        if (!QTest::qWaitForWindowExposed(shown)) return false;
        return waitUntil(
            [this] {
                QObject* page = currentPage();
                return page && page->objectName() == QLatin1String("loadingScreen");
            },
            kWaitMs);
    }

    /// Loads the shell and opens the tab `index`; hands back the tab's page.
    QObject* openTab(int index) {
        if (!publish(ApiStates::ApiLoaded)) return nullptr;
        const bool shellShown = waitUntil(
            [this] {
                QObject* page = currentPage();
                return page && page->objectName() == QLatin1String("navigationBottomBar") &&
                       !rootStack()->property("busy").toBool();
            },
            kWaitMs);
        if (!shellShown) return nullptr;
        QMetaObject::invokeMethod(currentPage(), "_openPage", Q_ARG(QVariant, index));
        QObject* loader = named(QStringLiteral("pageLoader%1").arg(index));
        QObject* page = nullptr;
        waitUntil(
            [&] {
                page = loader ? loader->property("item").value<QObject*>() : nullptr;
                return page != nullptr;
            },
            kWaitMs);
        return page;
    }

    /// Brings the client to `screen`, with nothing sent yet; hands back what the row's control
    /// is looked for in: a popup screen's popup, or else the whole window.
    QObject* open(Screen screen) {
        if (!startClient()) return nullptr;
        QObject* scope = nullptr;
        switch (screen) {
            case Screen::LoadingError:
                publish(ApiStates::ApiError);
                scope = findNamed(currentPage(), QStringLiteral("serverErrorDialog"));
                if (!waitOpened(scope)) return nullptr;
                break;
            case Screen::Home:
                if (!openTab(0)) return nullptr;
                break;
            case Screen::HomeFreeUser:
                m_driver.setUser(QStringLiteral("user-7"), QStringLiteral("free"));
                if (!openTab(0)) return nullptr;
                break;
            case Screen::HomeNoTraffic:
            case Screen::HomeProxyChanged:
                m_driver.setConnected(true);
                m_driver.setConnectionLine(screen == Screen::HomeNoTraffic ? ConnectionLines::NoTraffic
                                                                           : ConnectionLines::ProxyChanged,
                                           0);
                if (!openTab(0)) return nullptr;
                break;
            case Screen::HomeHelpSheet:
                scope = findNamed(openTab(0), QStringLiteral("socialOnlyHelpSheet"));
                QMetaObject::invokeMethod(scope, "open");
                if (!waitOpened(scope)) return nullptr;
                break;
            case Screen::HomePremiumRequired:
                m_driver.setUser(QStringLiteral("user-7"), QStringLiteral("free"));
                scope = findNamed(openTab(0), QStringLiteral("premiumRequiredDialog"));
                QMetaObject::invokeMethod(scope, "open");
                if (!waitOpened(scope)) return nullptr;
                break;
            case Screen::HomeError: {
                QObject* home = openTab(0);
                publish(ApiStates::ApiError);
                scope = findNamed(home, QStringLiteral("serverErrorDialog"));
                if (!waitOpened(scope)) return nullptr;
                break;
            }
            case Screen::Picker: {
                auto* bar = qobject_cast<QQuickItem*>(findNamed(openTab(0), QStringLiteral("locationBar")));
                if (!bar) return nullptr;
                QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                                  bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 20)).toPoint());
                const bool pushed = waitUntil(
                    [this] {
                        QObject* page = currentPage();
                        return page && page->objectName() == QLatin1String("locationPicker") &&
                               !rootStack()->property("busy").toBool();
                    },
                    kWaitMs);
                if (!pushed) return nullptr;
                // The list builds its entries as it lays itself out.
                QObject* picker = currentPage();
                if (!waitUntil([picker] { return findNamed(picker, QStringLiteral("locationItem1")); },
                               kWaitMs))
                    return nullptr;
                break;
            }
            case Screen::Premium:
                if (!openTab(1)) return nullptr;
                break;
            case Screen::PremiumError: {
                QObject* premium = openTab(1);
                publish(ApiStates::ApiErrorPayment);
                scope = findNamed(premium, QStringLiteral("serverErrorDialog"));
                if (!waitOpened(scope)) return nullptr;
                break;
            }
            case Screen::Settings:
                if (!openTab(2)) return nullptr;
                break;
        }
        m_driver.clearSentEvents();
        return scope ? scope : window()->contentItem();
    }

    /// Whether the click's effect is there.
    bool reached(Effect effect, const QVariant& argument, const QStringList& sent, QObject* scope,
                 QQuickItem* control) const {
        switch (effect) {
            case Effect::Sends:
                return !sent.isEmpty() && m_driver.sentEvents() == sent;
            case Effect::OpensLink:
                return m_driver.openedLinks() == QStringList{argument.toString()};
            case Effect::CopiesDeviceId:
                return m_driver.clipboardText() == argument.toString();
            case Effect::SelectsTab: {
                QObject* shell = named(QStringLiteral("navigationBottomBar"));
                QObject* view = named(QStringLiteral("pageView"));
                return shell && view && shell->property("_currentIndex").toInt() == argument.toInt() &&
                       view->property("position").toReal() == argument.toReal();
            }
            case Effect::SelectsTariff: {
                QObject* page = named(QStringLiteral("subscriptionPage"));
                if (!page || page->property("selectedTariff").toInt() != argument.toInt()) return false;
                // As a screen reader hears the tiles.
                for (int number = 1; number <= 4; ++number) {
                    QObject* tile = findNamed(page, QStringLiteral("tariff%1").arg(number));
                    if (m_driver.accessibleChecked(tile) != (number == argument.toInt())) return false;
                }
                return true;
            }
            case Effect::SetsSocialOnly:
                return ApiBloc::instance()->isSocialOnly() == argument.toBool() &&
                       control->property("checked").toBool() == argument.toBool() &&
                       m_driver.accessibleChecked(control) == argument.toBool();
            case Effect::ShowsPage: {
                QObject* page = currentPage();
                return page && page->objectName() == argument.toString();
            }
            case Effect::SelectsLocation: {
                QObject* page = currentPage();
                return ApiBloc::instance()->selectedLocationForScreens().value(QStringLiteral("name")) ==
                           argument.toString() &&
                       page && page->objectName() == QLatin1String("navigationBottomBar");
            }
            case Effect::OpensPopup: {
                QObject* popup = named(argument.toString());
                return popup && popup->property("opened").toBool();
            }
            case Effect::ClosesPopup:
                return !scope->property("visible").toBool();
        }
        return false;
    }

    ScreenDriver m_driver;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

QTEST_MAIN(AccessiblePressTest)
#include "tst_accessible_press.moc"
