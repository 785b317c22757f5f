#include "VersionFile.h"

#include "VekTrace.h"

#include <QStringView>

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

// A keyword quoted in a trace is cut here: the line is the server's, of any
// length.
constexpr int kQuotedKeywordLength = 40;

// Lines end at "\n" or "\r"; a keyword and its value are parted by "=" and
// white space (the ASCII kinds: the file is ASCII).
bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
bool isSeparator(QChar c) {
    return c == QLatin1Char('=') || c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || isLineBreak(c);
}

// Hands `each` the non-empty pieces of `text` between runs of the characters
// `isBreak` names, in order, until it answers false. One pass over the text
// and nothing allocated: the file comes from a server, and splitting it
// into lists cost more than all the rest of reading it.
template <typename Break, typename Each>
void forEachPiece(QStringView text, Break isBreak, Each each) {
    qsizetype at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBreak(text[at]))
            ++at;
        const qsizetype from = at;
        while (at < text.size() && !isBreak(text[at]))
            ++at;
        if (at > from && !each(text.mid(from, at - from)))
            return;
    }
}

// An unsigned decimal number; anything else counts as 0.
unsigned number(QStringView text) {
    bool ok = false;
    const unsigned value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

void store(VersionFile& file, Field field, QStringView value) {
    switch (field) {
    case Field::Latest:
        file.latestBuild = number(value);
        break;
    case Field::Minimum:
        file.minimumBuild = number(value);
        break;
    case Field::Download:
        file.downloadUrl = value.toString();
        break;
    case Field::ReleaseNotes:
        file.releaseNotesUrl = value.toString();
        break;
    }
}

// Skipped lines traced one by one; the rest are counted in one record, so a
// server's answer of any length writes a bounded trace.
constexpr int kTracedSkippedLines = 8;

// One line: its keyword and the value after it. A line without both, or with
// a keyword of no field, is skipped: false, traced while `traced` is true.
bool readLine(QStringView line, int index, bool traced, VersionFile& file) {
    QStringView pieces[2];
    int count = 0;
    forEachPiece(line, isSeparator, [&](QStringView piece) {
        pieces[count++] = piece;
        return count < 2;
    });
    if (count < 2) {
        if (traced)
            VEK_ERROR("Error parsing line %d of version file", index);
        return false;
    }
    for (const Keyword& keyword : kKeywords) {
        if (pieces[0] == QLatin1String(keyword.name)) {
            store(file, keyword.field, pieces[1]);
            return true;
        }
    }
    if (traced)
        VEK_ERROR("Unrecognized keyword %s at line %d", pieces[0].left(kQuotedKeywordLength).toUtf8().constData(),
                  index);
    return false;
}

}  // namespace

bool VersionFile::Parse(const QString& text, VersionFile& file) {
    file = VersionFile();
    if (text.size() < kMinimumLength) {
        VEK_ERROR("Downloaded version file has truncated content: %s.", text.toUtf8().constData());
        return false;
    }
    int lineCount = 0;
    forEachPiece(text, isLineBreak, [&](QStringView) { return ++lineCount < 2; });
    if (lineCount < 2) {
        VEK_ERROR("Downloaded version has less than 2 lines");
        return false;
    }
    int index = 0;
    int skipped = 0;
    forEachPiece(text, isLineBreak, [&](QStringView line) {
        if (!readLine(line, index++, skipped < kTracedSkippedLines, file))
            ++skipped;
        return true;
    });
    if (skipped > kTracedSkippedLines)
        VEK_ERROR("%d more lines of the version file skipped", skipped - kTracedSkippedLines);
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
