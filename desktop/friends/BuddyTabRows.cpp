// How the friends list's rows look: person rows by state, computer rows by
// the progress of the local copy of their catalogue, the wait animation that
// moves the progress shown towards the real one, and the scan frame.

#include "BuddyTabWidget.h"

#include "ConfigManager.h"
#include "VekTrace.h"
#include "XFileEnums.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMovie>
#include <QScrollBar>

#include <algorithm>

namespace {

// A computer at this load or below is shown as available.
constexpr int kLoadThreshold = 65;

// The nested pair matches the braces that QT_TRANSLATE_NOOP3 expands to. The macro only marks the
// texts for translation; updateAccountDisplay translates them with tr() when a row is drawn.
struct StateSuffix {
    int state;
    struct {
        const char* source;
        const char* comment;
    } text;
};
// Online and OwnAccount have no entry because those rows are drawn without a suffix.
const StateSuffix kSuffixes[] = {
    {BuddyState::Connecting, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - connecting...", "Buddy List")},
    {BuddyState::Offline, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - offline", "Buddy List")},
    {BuddyState::PendingInvite, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - pending invite", "Buddy List")},
    {BuddyState::InvitationSent, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - pending invite", "Buddy List")},
    {BuddyState::ExceedsLimit, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - exceeds limit", "Buddy List")},
    {BuddyState::ExceedsLimitPending, QT_TRANSLATE_NOOP3("BuddyTabWidget", " - exceeds limit", "Buddy List")},
};

int estimate(XMediaType type) {
    return TheConfig != nullptr ? TheConfig->GetFileCountEstimate(type) : 0;
}

QString thisLocation() {
    VekUtf8String location;
    if (TheConfig != nullptr)
        TheConfig->GetLocation(location);
    return QString::fromStdString(location.ToStdString());
}

// The row shows this computer: the user's own and named like this one (a
// friend's computer may carry the same name).
bool isThisComputer(const QListWidgetItem* item) {
    return item->data(BuddyRole::Own).toBool() &&
           item->data(BuddyRole::Location).toString() == thisLocation();
}

}  // namespace

// Builds the text from the row's roles: screen name, full name in brackets when known, then the
// state's suffix. It starts from the screen name each time, so calling it again does not add a
// second suffix.
void BuddyTabWidget::updateAccountDisplay(QListWidgetItem* item) {
    QString text = item->data(BuddyRole::ScreenName).toString();
    const QString fullName = item->data(BuddyRole::FullName).toString();
    if (!fullName.isEmpty())
        text += QStringLiteral(" (") + fullName + QLatin1Char(')');
    QFont font = QApplication::font();
    const int state = item->data(BuddyRole::State).toInt();
    if (state == BuddyState::Online || state == BuddyState::OwnAccount) {
        font.setWeight(QFont::DemiBold);
    } else {
        font.setWeight(QFont::Light);
        font.setItalic(true);
        // Every state that is not drawn in bold needs a row in kSuffixes; one without it trips the
        // assert below.
        const auto suffix = std::find_if(std::begin(kSuffixes), std::end(kSuffixes),
                                         [state](const StateSuffix& row) { return row.state == state; });
        if (suffix != std::end(kSuffixes))
            text += tr(suffix->text.source, suffix->text.comment);
        else
            VEK_ASSERT(false);
    }
    item->setFont(font);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setText(text);
    item->setToolTip(tr("Click an item for more options"));
}

// The files done are the row's local count, and the total is what the computer advertises. For
// this very computer the total is the configuration's estimate of music and photos instead, so its
// row shows how far its own catalogue has come.
void BuddyTabWidget::rowCounts(const QListWidgetItem* item, int& done, int& total) const {
    done = item->data(BuddyRole::LocalFiles).toInt();
    total = item->data(BuddyRole::RemoteFiles).toInt();
    if (isThisComputer(item))
        total = estimate(XMEDIA_TYPE_MUSIC) + estimate(XMEDIA_TYPE_PHOTO);
}

void BuddyTabWidget::setLoadIcon(QListWidgetItem* item) const {
    // The threshold itself still counts as available: a load of 65 gets the standard icon, 66 the
    // warning icon.
    item->setIcon(item->data(BuddyRole::Load).toInt() > kLoadThreshold ? m_warningIcon : m_standardIcon);
}

void BuddyTabWidget::updateLocationDisplay(QListWidgetItem* item) {
    int done = 0;
    int total = 0;
    rowCounts(item, done, total);
    float percent = 0.0f;
    if (total > 0) {
        percent = static_cast<float>(done) * 100.0f / static_cast<float>(total);
        if (percent < 0.0f)
            percent = 0.0f;
        // Anything above 99 is rounded up, so a few missing files do not keep a row unfinished:
        // 995 of 1000 (99.5) becomes 100, while 990 of 1000 stays at 99.
        if (percent > 99.0f)
            percent = 100.0f;
        item->setToolTip(tr("%L1% updated").arg(static_cast<int>(percent)));
    } else if (total != -1) {
        item->setToolTip(tr("%L1% updated").arg(0));
    }
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Three cases count as complete: a total of -1, a percentage rounded up to 100, and files held
    // locally while none are advertised. The tooltip set above is replaced here.
    if (total == -1 || percent > 99.0f || (total == 0 && done > 0)) {
        setLoadIcon(item);
        // Reached with some but not all files: 30 of 120 gets the current animation frame as its
        // icon and keeps the 25% tooltip set above.
        item->setToolTip(tr("100% updated"));
    } else if (done != 0 || total != 0) {
        item->setIcon(QIcon(m_movie ? m_movie->currentPixmap() : QPixmap()));
    } else {
        // Neither side has any files. Only the user's own computer gets the reddish background;
        // other computers just get the tooltip.
        if (isThisComputer(item))
            item->setBackground(QColor::fromRgbF(1.0f, 0.7f, 0.7f, 1.0f));
        setLoadIcon(item);
        item->setToolTip(tr("No files shared!"));
    }
    item->setFont(QApplication::font());
    item->setText(item->data(BuddyRole::Location).toString());
}

// Looks for the person first, then for the peer id among that person's computers. The pointer
// refers into the map, so the caller can update progress in place, but only until a merge removes
// the computer.
LocationStats* BuddyTabWidget::findLocation(const QString& name, int peerId) {
    for (BuddyState& person : m_buddyStateList) {
        if (person.name != name)
            continue;
        for (auto& entry : person.locations)
            if (entry.second.peerId == peerId)
                return &entry.second;
        return nullptr;
    }
    return nullptr;
}

// Does two separate jobs: it shows the state of the media scan in the frame, then moves the
// progress of each unfinished computer row one step on.
void BuddyTabWidget::frameChanged() {
    const int status = TheConfig != nullptr ? TheConfig->GetLastFileScanStatus() : 0;
    auto busy = [this](const QString& label) {
        ui_frameProgressBar->show();
        // Qt draws a bar whose minimum and maximum are both 0 as busy, without a percentage.
        ui_progressBar->setMaximum(0);
        ui_progressBar->setValue(1);
        ui_labelProgressBar->setText(label);
    };
    switch (status) {
    case ConfigManager::FileScan_initialScanStarted:
    case ConfigManager::FileScan_importingLibraryFiles: {
        ui_frameProgressBar->show();
        const int music = estimate(XMEDIA_TYPE_MUSIC);
        const int scanned = TheConfig->GetLastNumberOfFilesScanned();
        ui_progressBar->setMaximum(music + estimate(XMEDIA_TYPE_PHOTO) + estimate(XMEDIA_TYPE_VIDEO));
        ui_progressBar->setValue(scanned);
        // A percentage is shown only while the scanned count is within the music estimate. With
        // estimates of 1000, 200 and 0, 300 scanned files show 25%; from 1001 on the bar turns
        // busy.
        if (music > 0 && music >= scanned) {
            ui_progressBar->setFormat(tr("Updating file list %p%"));
            // text() fills the percentage into the format, so range, value and format have to be
            // set before this line.
            ui_labelProgressBar->setText(ui_progressBar->text());
        } else {
            busy(tr("Updating file list"));
        }
        break;
    }
    case ConfigManager::FileScan_readingLibraryFile:
        busy(tr("Reading library file"));
        break;
    case ConfigManager::FileScan_updatingPlaylists:
        busy(tr("Updating playlists"));
        break;
    default:
        ui_frameProgressBar->hide();
        break;
    }

    for (int index = 0; index < ui_buddyList->count(); ++index) {
        QListWidgetItem* item = ui_buddyList->item(index);
        if (item->data(BuddyRole::Type).toInt() != BuddyRole::kComputerRow)
            continue;
        int done = 0;
        int total = 0;
        rowCounts(item, done, total);
        // Without a positive total there is no percentage, and the division below needs one.
        if (total <= 0)
            continue;
        LocationStats* location =
            findLocation(item->data(BuddyRole::ScreenName).toString(), item->data(BuddyRole::PeerId).toInt());
        // -1 marks a row whose computer is no longer in the records. Such a row is drawn at its
        // real percentage, without animation.
        float current = location != nullptr ? location->progress : -1.0f;
        const float target = 100.0f * static_cast<float>(done) / static_cast<float>(total);
        // Rows this close to the end are not animated; updateLocationDisplay has already given
        // them their look.
        if (target >= 99.0f)
            continue;
        if (current >= 0.0f) {
            // Covers a hundredth of the remaining distance per call: from 0 towards 50 the steps
            // give 0.5, then 0.995. The value is stored in the person's record, not in the row, so
            // it carries on after rebuildList has replaced the rows.
            current += (target - current) / 100.0f;
            location->progress = current;
        }
        const float drawn = current >= 0.0f ? current : target;
        item->setIcon(QIcon(m_movie->currentPixmap()));
        drawProgressBar(item, drawn);
        item->setToolTip(tr("%L1% updated").arg(static_cast<int>(drawn)));
    }
}

void BuddyTabWidget::drawProgressBar(QListWidgetItem* item, float percent) {
    if (percent > 0.0f && percent < 100.0f) {
        // The bar's own width, not its current one: a bar never shown yet
        // reports a made-up width.
        const int right =
            ui_buddyList->width() - ui_buddyList->verticalScrollBar()->sizeHint().width() - 20;
        // The bar is a background gradient from x = 20 to the right edge worked out above. At 40
        // percent it is grey up to 0.4 of that span and white after it. Colour stops only 0.00001
        // apart make the edges sharp instead of blended.
        QLinearGradient gradient(QPointF(20, 0), QPointF(right, 0));
        const QColor grey = QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f);
        const qreal end = percent / 100.0;
        gradient.setColorAt(0.0, Qt::white);
        gradient.setColorAt(0.00001, grey);
        gradient.setColorAt(end, grey);
        // Gradient stops must lie between 0 and 1, and just below 100 percent the small step would
        // go past 1.
        gradient.setColorAt(std::min(1.0, end + 0.00001), Qt::white);
        item->setBackground(QBrush(gradient));
    } else {
        // At 0 or 100 percent there is no bar to draw, and plain white also wipes out one drawn
        // earlier.
        item->setBackground(QBrush(Qt::white));
    }
}
