/*
 * Fills a form from the stored proxy settings, judges the entries while they are edited and turns
 * them back into a ProxyConfig. enableProxySettings copies from TheConfig into the fields,
 * checkDone reports through inputDone without showing anything, and verifyInput checks more
 * strictly with message boxes, works out whether a restart is needed and writes on request.
 * Addresses and ports pass to and from the configuration in network byte order. Changing a field
 * runs checkDone, so the order in which code fills the fields matters.
 */
#include "ProxySettingsWidget.h"

#include "ConfigManager.h"
#include "DesktopMessageBox.h"

#include <QIntValidator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Labels joined by dots, each starting with a letter: "proxy1.lan" matches, "1proxy.lan" does not.
// A macro rather than a constant, so that literal concatenation can build both patterns from it.
#define HOST_NAME "[a-zA-Z][a-zA-Z0-9-]*(\\.[a-zA-Z][a-zA-Z0-9-]*)*"
#define OUTER_NUMBER "([1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-4])"
#define INNER_NUMBER "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-4])"
const char kHostName[] = HOST_NAME;
const char kHostOrAddress[] =
    "(" HOST_NAME ")|(" OUTER_NUMBER "\\." INNER_NUMBER "\\." INNER_NUMBER "\\." OUTER_NUMBER ")";
#undef HOST_NAME
#undef OUTER_NUMBER
#undef INNER_NUMBER

constexpr int kLastPort = 65535;

QString Text(const VekUtf8String& text) { return QString::fromUtf8(text.GetText(), text.GetLength()); }
VekUtf8String Utf8(const QString& text) { return VekUtf8String(text.toUtf8().toStdString()); }

// Only a complete match counts: "10.0." is Intermediate for _hostOrAddress, which a field
// tolerates during typing but this refuses. The text is taken by value because validate() may
// change its argument.
bool Accepts(const QValidator& validator, QString text) {
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

// The stored address of one entry: its host name, else the address in dotted form.
QString AddressText(const VekUtf8String& host, uint32_t address) {
    if (!host.IsEmpty())
        return Text(host);
    in_addr ip{};
    // The address is already in network byte order, as s_addr expects. inet_ntoa returns a shared
    // static buffer, so its text is copied into a QString at once.
    ip.s_addr = address;
    return QString::fromLatin1(inet_ntoa(ip));
}

// Ports are stored in network byte order: on a little-endian machine 8080 (0x1F90) is held as
// 0x901F, and ntohs turns it back.
QString PortText(uint32_t port) { return QString::number(ntohs(static_cast<uint16_t>(port))); }

// A port field's value in network byte order; 0 for anything but 1 to 65535.
uint32_t PortOf(const QLineEdit* field) {
    bool number = false;
    const int port = field->text().toInt(&number);
    return number && port >= 1 && port <= kLastPort ? htons(static_cast<uint16_t>(port)) : 0;
}

// Empty names are equal to each other only; others compare byte for byte.
bool SameHost(const VekUtf8String& a, const VekUtf8String& b) {
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    return a.GetLength() == b.GetLength() && std::equal(a.GetText(), a.GetText() + a.GetLength(), b.GetText());
}

// An incomplete proxy equals nothing, not even itself, so verifyInput counts an incomplete stored
// one as a change. The secure entry is compared for WEB only.
bool SameProxy(const ProxyConfig& a, const ProxyConfig& b) {
    if (!a.IsComplete() || !b.IsComplete() || a.type != b.type)
        return false;
    const bool main = a.address == b.address && a.port == b.port && SameHost(a.host, b.host);
    if (a.type != ProxyConfig::WEB)
        return main;
    return main && a.httpsAddress == b.httpsAddress && a.httpsPort == b.httpsPort &&
           SameHost(a.httpsHost, b.httpsHost);
}

}  // namespace

ProxySettingsWidget::ProxySettingsWidget(QWidget* parent)
    : QWidget(parent),
      _hostOrAddress(std::make_unique<QRegularExpressionValidator>(QRegularExpression(kHostOrAddress))),
      _hostName(std::make_unique<QRegularExpressionValidator>(QRegularExpression(kHostName))),
      _port(std::make_unique<QIntValidator>(0, kLastPort)),
      _securePort(std::make_unique<QIntValidator>(0, kLastPort)) {
    setupUi(this);
    ui_proxyAddress->setValidator(_hostOrAddress.get());
    ui_secureProxyAddress->setValidator(_hostOrAddress.get());
    ui_proxyPort->setValidator(_port.get());
    ui_secureProxyPort->setValidator(_securePort.get());
    ui_proxyPassword->setEchoMode(QLineEdit::Password);

    for (QRadioButton* type : {ui_WebProxyRadioButton, ui_Socks5ProxyRadioButton})
        connect(type, &QRadioButton::clicked, this, &ProxySettingsWidget::updateProxyType);
    ui_WebProxyRadioButton->click();
    ui_enableProxyCheckBox->setChecked(TheConfig->GetNetworkProxyEnabled());
    // Called directly because the switch is not connected yet, and setChecked would emit nothing
    // if the state stayed the same.
    enableProxySettings();

    // Slots run in the order of connection: the fields are reloaded first, then checkDone judges
    // the reloaded text.
    connect(ui_enableProxyCheckBox, &QCheckBox::stateChanged, this, &ProxySettingsWidget::enableProxySettings);
    connect(ui_enableProxyCheckBox, &QCheckBox::stateChanged, this, &ProxySettingsWidget::checkDone);
    for (QRadioButton* type : {ui_WebProxyRadioButton, ui_Socks5ProxyRadioButton})
        connect(type, &QRadioButton::clicked, this, &ProxySettingsWidget::checkDone);
    for (QLineEdit* field : {ui_proxyAddress, ui_proxyPort, ui_secureProxyAddress, ui_secureProxyPort,
                             ui_proxyUsername, ui_proxyPassword})
        connect(field, &QLineEdit::textChanged, this, &ProxySettingsWidget::checkDone);
}

ProxySettingsWidget::~ProxySettingsWidget() = default;

void ProxySettingsWidget::enableProxySettings() {
    const bool enabled = ui_enableProxyCheckBox->isChecked();
    // This must come before the clicks below, as click() does nothing on a disabled button.
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_proxyTypeLabel, ui_WebProxyRadioButton, ui_Socks5ProxyRadioButton, ui_proxyAddressLabel,
             ui_proxyAddress, ui_proxyPortLabel, ui_proxyPort, ui_secureProxyAddressLabel, ui_secureProxyAddress,
             ui_secureProxyPortLabel, ui_secureProxyPort, ui_proxyUsernameLabel, ui_proxyUsername,
             ui_proxyPasswordLabel, ui_proxyPassword})
        control->setEnabled(enabled);
    // Switching off leaves the text in the disabled fields; switching on again replaces unsaved
    // edits with the stored values.
    if (!enabled)
        return;

    const ProxyConfig proxy = TheConfig->GetProxyConfig();
    if (proxy.type == ProxyConfig::NONE) {
        ui_WebProxyRadioButton->click();
        for (QLineEdit* field : {ui_proxyAddress, ui_proxyPort, ui_secureProxyAddress, ui_secureProxyPort,
                                 ui_proxyUsername, ui_proxyPassword})
            field->clear();
        return;
    }
    // An incomplete proxy, or one of another type, leaves the address fields blank, while the
    // account below is still loaded.
    const bool complete = proxy.IsComplete() && (proxy.type == ProxyConfig::SOCKS5 || proxy.type == ProxyConfig::WEB);
    ui_proxyAddress->setText(complete ? AddressText(proxy.host, proxy.address) : QString());
    ui_proxyPort->setText(complete ? PortText(proxy.port) : QString());
    if (proxy.type == ProxyConfig::SOCKS5) {
        // The secure fields keep their text: the click hides them, and checkDone and verifyInput
        // read them only for a web proxy.
        ui_Socks5ProxyRadioButton->click();
    } else {
        ui_WebProxyRadioButton->click();
        const bool web = complete && proxy.type == ProxyConfig::WEB;
        ui_secureProxyAddress->setText(web ? AddressText(proxy.httpsHost, proxy.httpsAddress) : QString());
        ui_secureProxyPort->setText(web ? PortText(proxy.httpsPort) : QString());
    }
    VekUtf8String username, password;
    TheConfig->GetNetworkProxyUsername(username);
    TheConfig->GetNetworkProxyPassword(password);
    // The username must go in first. Once the form is connected, a changed field runs checkDone,
    // which clears a password that stands beside an empty username.
    ui_proxyUsername->setText(Text(username));
    ui_proxyPassword->setText(Text(password));
}

void ProxySettingsWidget::updateProxyType() {
    const bool socks = ui_Socks5ProxyRadioButton->isChecked();
    ui_proxyAddressLabel->setText(socks ? tr("SOCKS address:") : tr("HTTP address:"));
    for (QWidget* secure : std::initializer_list<QWidget*>{ui_secureProxyAddressLabel, ui_secureProxyAddress,
                                                           ui_secureProxyPortLabel, ui_secureProxyPort})
        secure->setHidden(socks);
}

bool ProxySettingsWidget::addressPasses(const QLineEdit* field) const {
    const QByteArray text = field->text().toUtf8();
    if (text.isEmpty())
        return false;
    const in_addr_t ip = inet_addr(text.constData());
    if (ip != 0 && ip != INADDR_NONE)
        return true;
    return !(text[0] >= '0' && text[0] <= '9') && Accepts(*_hostName, field->text());
}

bool ProxySettingsWidget::checkDone() {
    bool done = true;
    if (ui_enableProxyCheckBox->isChecked()) {
        if (!ui_proxyUsername->text().isEmpty() && ui_proxyPassword->text().isEmpty()) {
            emit inputDone(false);
            return false;
        }
        // clear() emits textChanged and so re-enters checkDone once; the inner call finds both
        // fields empty and goes no deeper. A password can thus be kept only beside a username.
        if (ui_proxyUsername->text().isEmpty() && !ui_proxyPassword->text().isEmpty())
            ui_proxyPassword->clear();
        const bool main = addressPasses(ui_proxyAddress) && PortOf(ui_proxyPort) != 0;
        if (ui_Socks5ProxyRadioButton->isChecked())
            done = main;
        else if (ui_WebProxyRadioButton->isChecked())
            done = main && addressPasses(ui_secureProxyAddress) && PortOf(ui_secureProxyPort) != 0;
        else
            done = false;
    }
    emit inputDone(done);
    return done;
}

// Returns false after the first message box, before anything is written; restartRequired may then
// already be true.
bool ProxySettingsWidget::verifyInput(bool& restartRequired, bool updateConfig) {
    restartRequired = false;
    const bool wasEnabled = TheConfig->GetNetworkProxyEnabled();
    // Only the flag is written here: the stored proxy and account remain, so enableProxySettings
    // can load them when the switch goes on again.
    if (!ui_enableProxyCheckBox->isChecked()) {
        if (wasEnabled) {
            restartRequired = true;
            if (updateConfig)
                TheConfig->SetNetworkProxyEnabled(false);
        }
        return true;
    }
    restartRequired = !wasEnabled;

    // One entry's host name (when it is not an address), address and port,
    // or false after the entry's message.
    struct Entry {
        // After a successful read either host is set and address is 0, or host is empty and
        // address is not 0.
        VekUtf8String host;
        uint32_t address = 0;
        uint32_t port = 0;
    };
    auto readEntry = [this](const QLineEdit* addressField, const QLineEdit* portField, const QString& badName,
                            const QString& badAddress, Entry& entry) {
        const QString text = addressField->text();
        const QByteArray bytes = text.toUtf8();
        entry.address = inet_addr(bytes.constData());
        if (entry.address == INADDR_NONE || entry.address == 0) {
            entry.address = 0;
            if (!Accepts(*_hostName, text)) {
                DesktopMessageBox::Warning(this, badName);
                return false;
            }
        }
        // A name has passed already; this stops what inet_addr reads more freely, such as "10.1",
        // which it takes for 10.0.0.1.
        if (!Accepts(*_hostOrAddress, text)) {
            DesktopMessageBox::Warning(this, badAddress);
            return false;
        }
        entry.port = PortOf(portField);
        if (entry.port == 0) {
            DesktopMessageBox::Warning(this, tr("Invalid proxy server port"));
            return false;
        }
        if (entry.address == 0)
            entry.host = VekUtf8String(bytes.toStdString());
        return true;
    };

    Entry main;
    if (!readEntry(ui_proxyAddress, ui_proxyPort, tr("Invalid proxy server name"),
                   tr("Invalid proxy server address"), main))
        return false;
    ProxyConfig proxy;
    if (!ui_WebProxyRadioButton->isChecked()) {
        proxy.SetSocks5(main.host, main.address, main.port);
    } else {
        // The secure entry is read only for a web proxy, so hidden fields cannot cause a message.
        Entry secure;
        if (!readEntry(ui_secureProxyAddress, ui_secureProxyPort, tr("Invalid https proxy name"),
                       tr("Invalid https proxy address"), secure))
            return false;
        proxy.SetWebProxy(main.host, main.address, main.port, secure.host, secure.address, secure.port);
    }
    const ProxyConfig stored = TheConfig->GetProxyConfig();
    restartRequired = restartRequired || !SameProxy(proxy, stored);

    const QString username = ui_proxyUsername->text();
    if (username.isEmpty()) {
        ui_proxyPassword->clear();
    } else if (ui_proxyPassword->text().isEmpty()) {
        DesktopMessageBox::Warning(this, tr("A password is required when an account is provided"));
        return false;
    }
    VekUtf8String storedUsername, storedPassword;
    TheConfig->GetNetworkProxyUsername(storedUsername);
    TheConfig->GetNetworkProxyPassword(storedPassword);
    restartRequired = restartRequired || username != Text(storedUsername) ||
                      ui_proxyPassword->text() != Text(storedPassword);

    if (updateConfig) {
        TheConfig->SetNetworkProxyEnabled(true);
        // SameProxy is false for incomplete proxies, so completeness is tested separately. An
        // unchanged proxy is not written again, while the account always is.
        if (proxy.IsComplete() && !SameProxy(proxy, stored))
            TheConfig->SetProxyConfig(proxy);
        TheConfig->SetNetworkProxyUsername(Utf8(username));
        TheConfig->SetNetworkProxyPassword(Utf8(ui_proxyPassword->text()));
    }
    emit inputVerified();
    return true;
}
