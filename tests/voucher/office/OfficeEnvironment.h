#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "TestSupport.h"
#include "voucher/libreoffice/LibreOfficeReadBack.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

// One office for the whole test binary, on a Russian desk: started by the first export, ended
// after the last test. Its profile and temporary files live in a home of their own.
class OfficeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(Home.isValid());
        FHomeVariable.emplace("HOME", Home.path().toUtf8());
        ASSERT_TRUE(QDir(Home.path()).mkdir("tmp"));
        FTemporaryVariable.emplace("TMPDIR", QDir(Home.path()).filePath("tmp").toUtf8());
        FDesk.emplace(RussianDeskLocale());
    }
    void TearDown() override {
        ReadBack.Terminate();
        // The office leaves some of its profile read-only.
        QProcess::execute("chmod", {"-R", "u+w", Home.path()});
        FDesk.reset();
        FTemporaryVariable.reset();
        FHomeVariable.reset();
    }
    QTemporaryDir Home;
    TLibreOfficeLauncher Office;
    // What the export left in the office, read back.
    TLibreOfficeReadBack ReadBack{Office};

private:
    std::optional<TEnvironmentVariable> FHomeVariable;
    std::optional<TEnvironmentVariable> FTemporaryVariable;
    std::optional<TDefaultLocale> FDesk;
};

inline OfficeEnvironment* AddOfficeEnvironment() {
    return static_cast<OfficeEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new OfficeEnvironment));
}
