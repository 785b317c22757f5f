// The proxy form: the address, port and account checks with their messages,
// the completeness test, the restart rule, what is written (the password
// into the session's Secret Service only) and what the stored proxy shows.

#include "ProxySettingsWidget.h"

#include "DesktopTestSupport.h"
#include "ServiceProcess.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Keeps the order in which the boxes were asked for. Callers compare whole lists, so a missing,
// extra or repeated message fails the check.
QStringList BoxTexts(const ScriptedMessageBoxes& boxes) {
    QStringList texts;
    for (const MessageBoxRequest& request : boxes.Requests())
        texts.append(request.text);
    return texts;
}

class ProxyForm : public testing::Test {
protected:
    ConfigManager& Cfg() { return _config.Config(); }
    // Takes the port in host order and stores it in network order. On a little-endian machine 1080
    // (0x0438) is held as 0x3804, that is 14340, so a reader has to apply ntohs. The tests pass
    // either a host name with address 0 or an empty name with a numeric address.
    void StoreSocks(const char* host, uint32_t address, uint16_t port) {
        ProxyConfig proxy;
        proxy.SetSocks5(VekUtf8String(host), address, htons(port));
        ASSERT_TRUE(Cfg().SetProxyConfig(proxy));
    }
    // Has to run before a form stores a password. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void StartSecretService() {
        std::string error;
        ASSERT_TRUE(_config.Session().StartSecretService(error)) << error;
    }

    DesktopTestConfig _config{0, 0};
};

// One row of form input with the results of two separate checks. message belongs to verifyInput
// and complete to checkDone, and they may differ: "10.1" counts as complete, yet verifyInput
// refuses it as an address.
struct InputCase {
    const char* name;
    bool socks;
    const char* address;
    const char* port;
    const char* secureAddress;
    const char* securePort;
    const char* username;
    const char* password;
    const char* message;  // empty when the input passes
    bool complete;        // checkDone
};

TEST_F(ProxyForm, InputTable) {
    // Three texts used by several rows. An empty or malformed name gives the first, a dotted
    // number that is not accepted the second, and a port that is empty, 0 or above 65535 the
    // third, for the secure port too.
    const char* name = "Invalid proxy server name";
    const char* address = "Invalid proxy server address";
    const char* port = "Invalid proxy server port";
    const InputCase cases[] = {
        {"address and port", true, "10.0.0.1", "8080", "", "", "", "", "", true},
        {"incomplete address", true, "10.1", "8080", "", "", "", "", address, true},
        {"empty address", true, "", "8080", "", "", "", "", name, false},
        {"name ending with a dot", true, "host.", "8080", "", "", "", "", name, false},
        {"single label", true, "cache-1", "8080", "", "", "", "", "", true},
        {"number 255", true, "10.0.0.255", "8080", "", "", "", "", address, true},
        {"port 0", true, "cache-1", "0", "", "", "", "", port, false},
        {"port empty", true, "cache-1", "", "", "", "", "", port, false},
        {"port beyond 65535", true, "cache-1", "70000", "", "", "", "", port, false},
        {"socks ignores the secure fields", true, "cache-1", "1080", "", "x", "", "", "", true},
        {"web proxy", false, "cache-1", "3128", "10.0.0.2", "3129", "", "", "", true},
        {"secure address empty", false, "cache-1", "3128", "", "3129", "", "", "Invalid https proxy name", false},
        {"secure address incomplete", false, "cache-1", "3128", "10.1", "3129", "", "",
         "Invalid https proxy address", true},
        {"secure port empty", false, "cache-1", "3128", "cache-2", "", "", "", port, false},
        {"secure port beyond 65535", false, "cache-1", "3128", "cache-2", "65536", "", "", port, false},
        {"user name without password", true, "cache-1", "1080", "", "", "bob", "",
         "A password is required when an account is provided", false},
        {"user name and password", true, "cache-1", "1080", "", "", "bob", "pw", "", true},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each row, so that no text or choice of type carries over from the row
        // before.
        ProxySettingsWidget form;
        form.ui_enableProxyCheckBox->setChecked(true);
        (c.socks ? form.ui_Socks5ProxyRadioButton : form.ui_WebProxyRadioButton)->click();
        // Set by the program: the validators do not filter these.
        form.ui_proxyAddress->setText(c.address);
        form.ui_proxyPort->setText(c.port);
        form.ui_secureProxyAddress->setText(c.secureAddress);
        form.ui_secureProxyPort->setText(c.securePort);
        form.ui_proxyUsername->setText(c.username);
        form.ui_proxyPassword->setText(c.password);
        // checkDone is called before the scripted boxes exist; the messages compared below come
        // from verifyInput alone.
        EXPECT_EQ(form.checkDone(), c.complete);
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        bool restart = false;
        // The second argument false asks for the check without writing, so no row changes the
        // configuration that the next form loads.
        EXPECT_EQ(form.verifyInput(restart, false), *c.message == '\0');
        // At most one box per row, even where several fields could be wrong, and none for input
        // that passes.
        EXPECT_EQ(BoxTexts(boxes), *c.message ? QStringList{c.message} : QStringList{});
        for (const MessageBoxRequest& request : boxes.Requests()) {
            EXPECT_EQ(request.kind, MessageKind::Warning);
            EXPECT_EQ(request.title, "Halvane Media");
            EXPECT_EQ(request.buttons, QMessageBox::Ok);
        }
    }
}

TEST_F(ProxyForm, PasswordWithoutUserNameIsClearedAndAccepted) {
    ProxySettingsWidget form;
    form.ui_enableProxyCheckBox->setChecked(true);
    form.ui_Socks5ProxyRadioButton->click();
    form.ui_proxyAddress->setText("cache-1");
    form.ui_proxyPort->setText("1080");
    form.ui_proxyPassword->setText("pw");
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = false;
    // A password alone is not an error, unlike a user name alone. verifyInput empties the field
    // and goes on without a message.
    EXPECT_TRUE(form.verifyInput(restart, false));
    EXPECT_TRUE(form.ui_proxyPassword->text().isEmpty());
    EXPECT_TRUE(boxes.Requests().isEmpty());
    // Filled again because verifyInput has just cleared it; this shows that checkDone also clears
    // the field itself rather than only reporting.
    form.ui_proxyPassword->setText("pw");
    EXPECT_TRUE(form.checkDone());
    EXPECT_TRUE(form.ui_proxyPassword->text().isEmpty());
}

TEST_F(ProxyForm, TypingRefusesWhatCanNoLongerMatch) {
    ProxySettingsWidget form;
    form.ui_enableProxyCheckBox->setChecked(true);
    QTest::keyClicks(form.ui_proxyAddress, "10.0.0.255");
    EXPECT_EQ(form.ui_proxyAddress->text(), "10.0.0.25");
    QTest::keyClicks(form.ui_secureProxyAddress, "cache_1");
    EXPECT_EQ(form.ui_secureProxyAddress->text(), "cache1");
    // Only the letter is dropped; the digits after it are still taken, which gives 8080.
    QTest::keyClicks(form.ui_proxyPort, "80a80");
    EXPECT_EQ(form.ui_proxyPort->text(), "8080");
    // A five-digit port above the range may stand while typing; the check refuses it.
    form.ui_proxyAddress->setText("cache-1");
    // The field still holds 8080 from above; typing without clearing it would not give 70000.
    form.ui_proxyPort->clear();
    QTest::keyClicks(form.ui_proxyPort, "70000");
    // SOCKS leaves the secure fields out of the check, so the "cache1" typed above, with no secure
    // port, cannot add a message of its own.
    form.ui_Socks5ProxyRadioButton->click();
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = false;
    // Makes sure the validator let all five digits through; otherwise the refusals below could
    // have another cause.
    ASSERT_EQ(form.ui_proxyPort->text(), "70000");
    EXPECT_FALSE(form.checkDone());
    EXPECT_FALSE(form.verifyInput(restart, false));
    EXPECT_EQ(BoxTexts(boxes), QStringList{"Invalid proxy server port"});
}

TEST_F(ProxyForm, TypeShowsItsControls) {
    ProxySettingsWidget form;
    EXPECT_TRUE(form.ui_WebProxyRadioButton->isChecked());
    EXPECT_EQ(form.ui_proxyAddressLabel->text(), "HTTP address:");
    form.ui_enableProxyCheckBox->click();
    form.ui_Socks5ProxyRadioButton->click();
    EXPECT_EQ(form.ui_proxyAddressLabel->text(), "SOCKS address:");
    // isHidden is asked rather than isVisible because the form is never shown: isVisible would be
    // false for every child, while isHidden is true only for those hidden explicitly. The list
    // names its element type because labels and line edits have different pointer types.
    for (QWidget* secure : std::initializer_list<QWidget*>{form.ui_secureProxyAddressLabel, form.ui_secureProxyAddress,
                                                           form.ui_secureProxyPortLabel, form.ui_secureProxyPort})
        EXPECT_TRUE(secure->isHidden());
    // Off: every control but the switch is disabled, the texts stay.
    form.ui_proxyAddress->setText("cache-1");
    form.ui_enableProxyCheckBox->click();
    EXPECT_FALSE(form.ui_proxyAddress->isEnabled());
    EXPECT_FALSE(form.ui_Socks5ProxyRadioButton->isEnabled());
    // With the switch off there is nothing to fill in, so the form counts as complete even though
    // the port is empty.
    EXPECT_TRUE(form.checkDone());
    EXPECT_EQ(form.ui_proxyAddress->text(), "cache-1");
    EXPECT_EQ(form.ui_proxyPassword->echoMode(), QLineEdit::Password);
}

TEST_F(ProxyForm, StoredProxyIsShownAndReloadedOnTicking) {
    StoreSocks("cache-1", 0, 1080);
    {
        // The block ends the first form before the stored proxy is replaced, so the second form
        // below starts from the new values alone.
        ASSERT_TRUE(Cfg().SetNetworkProxyEnabled(true));
        ProxySettingsWidget form;
        EXPECT_TRUE(form.ui_Socks5ProxyRadioButton->isChecked());
        EXPECT_EQ(form.ui_proxyAddress->text(), "cache-1");
        EXPECT_EQ(form.ui_proxyPort->text(), "1080");
    }
    // inet_addr already returns network order, so the address is passed as it is. With an empty
    // host name the form has to show the number as dotted text.
    StoreSocks("", inet_addr("10.0.0.7"), 1081);
    ASSERT_TRUE(Cfg().SetNetworkProxyUsername(VekUtf8String("carol")));
    ASSERT_TRUE(Cfg().SetNetworkProxyEnabled(false));
    ProxySettingsWidget form;
    EXPECT_FALSE(form.ui_proxyAddress->isEnabled());
    // setText works on a disabled field too. This edit is there to be lost: ticking the switch
    // loads the stored proxy again and replaces it.
    form.ui_proxyAddress->setText("edited");
    form.ui_enableProxyCheckBox->click();
    EXPECT_EQ(form.ui_proxyAddress->text(), "10.0.0.7");
    EXPECT_EQ(form.ui_proxyPort->text(), "1081");
    EXPECT_EQ(form.ui_proxyUsername->text(), "carol");
    EXPECT_TRUE(form.ui_Socks5ProxyRadioButton->isChecked());
}

TEST_F(ProxyForm, NoStoredProxyEmptiesTheFields) {
    ProxySettingsWidget form;
    form.ui_Socks5ProxyRadioButton->click();
    // Each field gets some text first, so that finding it empty later shows it was cleared and not
    // merely never filled.
    for (QLineEdit* field : {form.ui_proxyAddress, form.ui_proxyPort, form.ui_secureProxyAddress,
                             form.ui_secureProxyPort, form.ui_proxyUsername, form.ui_proxyPassword})
        field->setText("1");
    // Ticking loads the stored proxy; as there is none, the type returns to the web proxy and all
    // six fields are emptied.
    form.ui_enableProxyCheckBox->click();
    EXPECT_TRUE(form.ui_WebProxyRadioButton->isChecked());
    for (QLineEdit* field : {form.ui_proxyAddress, form.ui_proxyPort, form.ui_secureProxyAddress,
                             form.ui_secureProxyPort, form.ui_proxyUsername, form.ui_proxyPassword})
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
}

TEST_F(ProxyForm, RestartAndStorage) {
    StartSecretService();
    // A random part makes the password unique, so the search through the home folder below can
    // find it only if it was really written there.
    const std::string password = "pp-" + RandomToken(12);
    const VekUtf8String typeKey("Network Proxy Type");
    UserPreferencesPList store;
    // Reads the type as stored, not as remembered: the form writes through another object, so this
    // store's cache is refreshed first. The result is -1 if the key is missing.
    auto storedType = [&store, &typeKey] {
        int32_t type = -1;
        store.ForceCacheRefresh();
        store.GetInt(typeKey, type);
        return type;
    };

    // Ticking the switch when it was off.
    ProxySettingsWidget form;
    form.ui_enableProxyCheckBox->click();
    form.ui_Socks5ProxyRadioButton->click();
    form.ui_proxyAddress->setText("cache-1");
    form.ui_proxyPort->setText("1080");
    form.ui_proxyUsername->setText("dave");
    form.ui_proxyPassword->setText(QString::fromStdString(password));
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = false;
    // Checking only: restart is reported, but the switch in the configuration is still off two
    // lines further down.
    ASSERT_TRUE(form.verifyInput(restart, false));
    EXPECT_TRUE(restart);
    EXPECT_FALSE(Cfg().GetNetworkProxyEnabled());
    // With the second argument left out, the same call also writes the settings.
    ASSERT_TRUE(form.verifyInput(restart));
    EXPECT_TRUE(restart);
    EXPECT_TRUE(Cfg().GetNetworkProxyEnabled());
    EXPECT_EQ(Cfg().GetProxyConfig().type, ProxyConfig::SOCKS5);
    EXPECT_EQ(storedType(), ProxyConfig::SOCKS5);

    // The password went to the Secret Service, and nowhere else.
    std::string found;
    // Looks the password up from a separate program by its service and account attributes, so the
    // result does not depend on the code that stored it.
    EXPECT_EQ(RunProgram({"secret-tool", "lookup", "application", UserPreferencesPList::kServiceName, "account",
                          "Network Proxy Password"},
                         "", &found, ProgramErrors::Passed),
              0);
    EXPECT_EQ(found, password);
    // Covers the preferences file and anything else written below the home folder of the session.
    EXPECT_TRUE(FilesContaining(_config.Session().Home(), password).empty());

    // Unchanged: no restart, and the proxy itself is not written again.
    ASSERT_TRUE(store.SetInt(typeKey, 99));
    // The 99 planted above is a marker. Had the form written the proxy again, the type would be
    // back at SOCKS5; finding 99 afterwards shows that it did not.
    ASSERT_TRUE(form.verifyInput(restart));
    // restart was true after the previous call, so this also shows that verifyInput sets it to
    // false rather than leaving the old value.
    EXPECT_FALSE(restart);
    EXPECT_EQ(storedType(), 99);
    // Puts the real type back, so that the marker does not affect the steps that follow.
    ASSERT_TRUE(store.SetInt(typeKey, ProxyConfig::SOCKS5));

    // A changed password alone restarts.
    form.ui_proxyPassword->setText("other");
    // Checked without writing, so "other" never replaces the stored password.
    ASSERT_TRUE(form.verifyInput(restart, false));
    EXPECT_TRUE(restart);
    // Back to the stored password, which leaves the port as the only difference in the next step.
    form.ui_proxyPassword->setText(QString::fromStdString(password));

    // A changed port restarts and is written.
    form.ui_proxyPort->setText("1081");
    ASSERT_TRUE(form.verifyInput(restart));
    EXPECT_TRUE(restart);
    // The stored port is in network order, so ntohs turns it back before the comparison with 1081.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(Cfg().GetProxyConfig().port)), 1081);

    // Unticking: restart, and only the switch is written.
    form.ui_enableProxyCheckBox->click();
    ASSERT_TRUE(form.verifyInput(restart));
    EXPECT_TRUE(restart);
    EXPECT_FALSE(Cfg().GetNetworkProxyEnabled());
    // The type and the user name survive switching off, which is what lets a later tick show the
    // old proxy again.
    EXPECT_EQ(Cfg().GetProxyConfig().type, ProxyConfig::SOCKS5);
    VekUtf8String username;
    Cfg().GetNetworkProxyUsername(username);
    // Built from pointer and length, so the comparison does not rely on a terminating zero.
    EXPECT_EQ(std::string(username.GetText(), username.GetLength()), "dave");
    EXPECT_TRUE(boxes.Requests().isEmpty());
    // Off and off again: nothing to restart.
    ASSERT_TRUE(form.verifyInput(restart));
    // The call before has stored the switch as off, so form and configuration now agree.
    EXPECT_FALSE(restart);
}

}  // namespace
