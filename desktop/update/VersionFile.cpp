#include "VersionFile.h"

#include "VekTrace.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Shorter texts are taken as a cut-off answer.
constexpr int kMinimumLength = 12;

enum class Field { Latest, Minimum, Download, ReleaseNotes };

struct Keyword {
    const char* name;
    Field field;
};

// Compared in this order.
const Keyword kKeywords[] = {
    {"VER", Field::Latest},   {"MIN", Field::Minimum},        {"URL", Field::Download},
    {"INT", Field::Download}, {"REL", Field::ReleaseNotes},
};

// An unsigned decimal number; anything else counts as 0.
unsigned number(const QString& text) {
    bool ok = false;
    const unsigned value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

void store(VersionFile& file, Field field, const QString& value) {
    switch (field) {
    case Field::Latest:
        file.latestBuild = number(value);
        break;
    case Field::Minimum:
        file.minimumBuild = number(value);
        break;
    case Field::Download:
        file.downloadUrl = value;
        break;
    case Field::ReleaseNotes:
        file.releaseNotesUrl = value;
        break;
    }
}

}  // namespace

bool VersionFile::Parse(const QString& text, VersionFile& file) {
    file = VersionFile();
    if (text.size() < kMinimumLength) {
        VEK_ERROR("Downloaded version file has truncated content: %s.", text.toUtf8().constData());
        return false;
    }
    static const QRegularExpression kLineBreaks(QStringLiteral("[\\n\\r]+"));
    static const QRegularExpression kSeparators(QStringLiteral("[=\\s]+"));
    const QStringList lines = text.split(kLineBreaks, Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        VEK_ERROR("Downloaded version has less than 2 lines");
        return false;
    }
    for (int index = 0; index < lines.size(); ++index) {
        const QStringList pieces = lines[index].split(kSeparators, Qt::SkipEmptyParts);
        if (pieces.size() < 2) {
            VEK_ERROR("Error parsing line %d of version file", index);
            continue;
        }
        const Keyword* found = nullptr;
        for (const Keyword& keyword : kKeywords) {
            if (pieces[0] == QLatin1String(keyword.name)) {
                found = &keyword;
                break;
            }
        }
        if (found == nullptr) {
            VEK_ERROR("Unrecognized keyword %s at line %d", pieces[0].toUtf8().constData(), index);
            continue;
        }
        store(file, found->field, pieces[1]);
    }
    if (file.latestBuild == 0 || file.downloadUrl.isEmpty()) {
        VEK_ERROR("Error parsing version file, required info is missing");
        return false;
    }
    if (file.releaseNotesUrl.isEmpty())
        VEK_WARNING("Version file did not contain URL to release notes");
    return true;
}

UpdateDecision DecideUpdate(const VersionFile& file, unsigned build, bool hidesOptional) {
    if (file.minimumBuild != 0 && build < file.minimumBuild) {
        VEK_WARNING("Mandatory software update %u is available.", file.latestBuild);
        return UpdateDecision::Mandatory;
    }
    if (build >= file.latestBuild) {
        VEK_INFO("No new version detected. Going back to sleep for a while....");
        return UpdateDecision::None;
    }
    if (hidesOptional)
        return UpdateDecision::OptionalHidden;
    VEK_WARNING("Optional software update %u is available.", file.latestBuild);
    return UpdateDecision::Optional;
}
