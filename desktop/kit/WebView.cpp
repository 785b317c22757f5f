/*
 * Keeps the choice of the concrete view in one place.
 */
#include "WebView.h"

#include "TextBrowserWebView.h"

WebView* CreateWebView(QWidget* parent) {
    return new TextBrowserWebView(parent);
}
