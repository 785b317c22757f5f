/*
 * Builds the setup wizard from five pages, gives them a shared minimum size and sets its texts and
 * start page. The constructor creates the pages first, since CommonMinimumSize needs the size
 * hints of the whole set before one page can be sized.
 */
#include "SetupWizard.h"

#include "SetupWizardPages.h"

#include <QPixmap>

#include <algorithm>

namespace {

constexpr int kTallPage = 450;
constexpr int kTallPageCountsAs = 400;

}  // namespace

SetupWizard::SetupWizard(QWidget* parent, PageId startPage)
    : QWizard(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowStaysOnTopHint) {
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoCancelButton, true);

    // All five every time, whatever the start page: the common size needs them.
    QWizardPage* const pages[] = {
        new IntroPage(this),
        new AdditionalInfoPage(this, false),
        new AdditionalInfoPage(this, true),
        new MusicSharingPage(this),
        new PhotoSharingPage(this),
    };
    std::vector<QSize> minimums;
    for (QWizardPage* page : pages)
        minimums.push_back(page->minimumSizeHint());
    const QSize common = CommonMinimumSize(minimums);
    // Ids are handed out by position from Page_Intro upwards, so the array must keep the order of
    // the PageId values.
    int id = Page_Intro;
    for (QWizardPage* page : pages) {
        page->setMinimumSize(common);
        setPage(id++, page);
    }
    setStartId(startPage);

    setPixmap(QWizard::LogoPixmap, QPixmap(QStringLiteral(":/logo/Icon32x32x32bits.png")));
    setWindowTitle(QStringLiteral("Halvane Media"));
    setButtonText(QWizard::BackButton, tr("Go Back", "Mac OS X"));
    setButtonText(QWizard::NextButton, tr("Continue", "Mac OS X"));
    setButtonText(QWizard::FinishButton, tr("Done", "Mac OS X"));
    setButtonText(QWizard::CancelButton, tr("Quit Wizard", "All platforms"));
}

// Takes the largest width and largest adjusted height independently, possibly from different
// pages. A height above 450 counts as 400: heights 300, 430 and 470 become 300, 430 and 400,
// giving 430. Exactly 450 is kept, and an empty list gives 0 by 0.
QSize SetupWizard::CommonMinimumSize(const std::vector<QSize>& pageMinimums) {
    QSize common(0, 0);
    for (const QSize& size : pageMinimums) {
        const int height = size.height() > kTallPage ? kTallPageCountsAs : size.height();
        common.setWidth(std::max(common.width(), size.width()));
        common.setHeight(std::max(common.height(), height));
    }
    return common;
}
