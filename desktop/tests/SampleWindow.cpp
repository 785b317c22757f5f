// A window built like the desktop's: a uic form, the application icon with a
// badge, and a web view showing a page. The GUI-session test shows it in a
// real X session and checks its screenshot.

#include "AppUtils.h"
#include "GuiReady.h"
#include "WebView.h"
#include "ui_SampleWindow.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

class SampleWindow : public QWidget, public Ui::SampleWindow {
public:
    SampleWindow() {
        setupUi(this);
        auto* layout = new QVBoxLayout(ui_pageHolder);
        WebView* view = CreateWebView(ui_pageHolder);
        layout->addWidget(view);
        view->setHtml(QStringLiteral(
            "<html><body style='background:#1f6f8b'><h1 style='color:white'>Welcome</h1>"
            "<p style='color:white'>Your friends' music and photos.</p></body></html>"));
        connect(ui_closeButton, &QPushButton::clicked, this, &QWidget::close);
    }

protected:
    // Tells the GUI session when the first frame has gone to the screen.
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (_painted)
            return;
        _painted = true;
        TellGuiSessionPainted(this);
    }

private:
    bool _painted = false;
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    SampleWindow window;
    window.show();
    AppUtils::UpdateDockIcon(7);
    return application.exec();
}
