// Runs the update inputs fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"
#include "UpdatePackage.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

// Separators and digits of the version file; tar's octal fields and
// name bytes.
HALVANE_FUZZ_REGRESSION_TESTS(UpdateInputsFuzzRegression,
                              "desktop/tests/corpus-update-inputs",
                              6, FuzzBytes("=\r\n \t01234567VERMINURLINTREL./\x00\xff"),
                              0x5550, 3000)

namespace {

// The fuzz entry point reads packages from memory; the installer reads the
// downloaded file. Both must come to the same answer, with the same reason,
// for every package of the corpus (taken, cut short, extra or twice-named
// member, a link for a member).
TEST(UpdateInputsFuzzRegression, PackagesReadFromMemoryAsFromTheirFile) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    int packages = 0;
    for (const std::string& input : LoadFuzzCorpus("desktop/tests/corpus-update-inputs")) {
        if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) != 0)
            continue;
        ++packages;
        const QByteArray package = QByteArray::fromStdString(input.substr(1));
        const QString file = scratch.path() + QStringLiteral("/package.tar");
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(written.write(package), package.size());
        written.close();
        struct Answer {
            bool taken;
            QString error;
            QStringList left;
        };
        auto unpack = [&](bool fromMemory) {
            const QString folder = scratch.path() + (fromMemory ? QStringLiteral("/memory") : QStringLiteral("/file"));
            QDir(folder).removeRecursively();
            QDir().mkdir(folder);
            Answer answer{};
            answer.taken = fromMemory
                               ? UpdatePackage::Unpack(reinterpret_cast<const unsigned char*>(package.constData()),
                                                       static_cast<size_t>(package.size()), folder, answer.error)
                               : UpdatePackage::Unpack(file, folder, answer.error);
            answer.left = QDir(folder).entryList(QDir::Files, QDir::Name);
            return answer;
        };
        const Answer fromFile = unpack(false);
        const Answer fromMemory = unpack(true);
        EXPECT_EQ(fromMemory.taken, fromFile.taken) << input.size();
        EXPECT_EQ(fromMemory.error.toStdString(), fromFile.error.toStdString());
        EXPECT_EQ(fromMemory.left, fromFile.left);
    }
    EXPECT_GE(packages, 5);
}

}  // namespace
