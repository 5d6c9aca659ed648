// The main() of the Qt tests: Qt's offscreen platform unless the test runs on a display
// (KVIRT_TEST_ON_DISPLAY), and a Qt warning fails the test that caused it.
#include <gtest/gtest.h>

#include "tests/support/TestApplication.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("KVIRT_TEST_ON_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TTestApplication application(argc, argv);
    FailTestsOnQtWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
