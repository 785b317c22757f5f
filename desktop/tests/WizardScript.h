#pragma once
// Drives the setup wizards a test's main window runs modally: each wizard
// that is shown gets the next step of the script, run from the wizard's own
// event loop once it is up. Wizards beyond the script are left alone.

#include "SetupWizard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

class WizardScript : public QObject {
public:
    using Step = std::function<void(SetupWizard&)>;

    explicit WizardScript(std::vector<Step> steps) : _steps(std::move(steps)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WizardScript() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The start page of each wizard shown so far.
    const std::vector<int>& Shown() const { return _shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* wizard = qobject_cast<SetupWizard*>(watched)) {
                _shown.push_back(wizard->startId());
                if (_next < _steps.size()) {
                    QPointer<SetupWizard> guarded(wizard);
                    Step step = _steps[_next++];
                    QTimer::singleShot(0, wizard, [guarded, step] {
                        if (guarded)
                            step(*guarded);
                    });
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<Step> _steps;
    size_t _next = 0;
    std::vector<int> _shown;
};
