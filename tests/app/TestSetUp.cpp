// The set-up of the widget tests around the shared main(): the Russian locale of the cash desk,
// the default locale of every test that sets no other.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ProcessState.h"
#include "tests/support/TestText.h"

namespace {

class RussianDesk : public ::testing::Environment {
public:
    void SetUp() override { FDesk.emplace(RussianDeskLocale()); }
    void TearDown() override { FDesk.reset(); }

private:
    std::optional<TDefaultLocale> FDesk;
};

[[maybe_unused]] ::testing::Environment* const desk =
    ::testing::AddGlobalTestEnvironment(new RussianDesk);

}  // namespace
