#pragma once
// The web view of a dialog's form: made inside the form's placeholder widget
// and filling it. With `useHttpProxy` the view's network manager goes
// through the configured web proxy (its HTTP entry) when one is enabled.
// Also the service values the dialogs build their addresses from, and the
// install tree they look into.

#include <QString>

class QWidget;
class WebView;

WebView* CreateDialogWebView(QWidget* holder, bool useHttpProxy);

// The configured web site (no trailing "/") and platform segment of the
// service's pages; empty without a configuration.
QString ConfiguredWebSite();
QString ConfiguredPlatform();

// The root of the running program's install tree (the configured
// application path); a test sets another one (empty: the configured one).
QString ApplicationRoot();
void SetApplicationRootForTest(const QString& path);
