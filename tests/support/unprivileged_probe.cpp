// A test binary of one ordinary user's case, for the tests of the runner of such cases: run as
// root, the case runs again as the user nobody; its body reads the file beside the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "tests/support/UnprivilegedRun.h"

namespace {

TEST(UnprivilegedProbe, ReadsTheFileBesideItAsAnOrdinaryUser) {
    if (RanAsUnprivilegedUser()) return;
    EXPECT_NE(::geteuid(), 0u);
    QFile beside(QDir(QCoreApplication::applicationDirPath()).filePath("probe-data.txt"));
    ASSERT_TRUE(beside.open(QIODevice::ReadOnly)) << beside.errorString().toStdString();
    EXPECT_EQ(beside.readAll(), "reached\n");
}

}  // namespace
