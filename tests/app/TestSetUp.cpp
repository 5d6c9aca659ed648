// The set-up of the widget tests around the shared main(): the Russian locale of the cash desk.
#include <gtest/gtest.h>

#include <QLocale>

namespace {

class RussianDesk : public ::testing::Environment {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
};

[[maybe_unused]] ::testing::Environment* const desk =
    ::testing::AddGlobalTestEnvironment(new RussianDesk);

}  // namespace
