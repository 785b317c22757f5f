#pragma once
// The proxy part of the preferences' Advanced tab: the switch, a web proxy
// (HTTP and secure-HTTP entries) or a SOCKS 5 proxy, and an optional account.
// The form only reads and writes the configuration; the engine and the
// desktop's network classes apply the proxy themselves.

#include "ui_ProxySettingsWidget.h"

#include <QWidget>

#include <memory>

class QIntValidator;
class QRegularExpressionValidator;

class ProxySettingsWidget : public QWidget, public Ui::ProxySettingsWidget {
    Q_OBJECT
public:
    explicit ProxySettingsWidget(QWidget* parent = nullptr);
    ~ProxySettingsWidget() override;

signals:
    void inputDone(bool success);
    void inputVerified();

public slots:
    // Enables the controls with the switch; switching on reloads the stored proxy.
    void enableProxySettings();
    void updateProxyType();
    bool checkDone();
    bool verifyInput(bool& restartRequired, bool updateConfig);
    bool verifyInput(bool& restartRequired) { return verifyInput(restartRequired, true); }

private:
    bool addressPasses(const QLineEdit* field) const;

    std::unique_ptr<QRegularExpressionValidator> _hostOrAddress;
    std::unique_ptr<QRegularExpressionValidator> _hostName;
    std::unique_ptr<QIntValidator> _port;
    std::unique_ptr<QIntValidator> _securePort;
};
