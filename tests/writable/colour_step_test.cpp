// The colour step, checked without a server.
#include <gtest/gtest.h>

#include "colour_step.h"

namespace {

struct Colour {
    std::uint16_t red, green, blue;
    bool operator==(const Colour &) const = default;
};

Colour after(Colour c, int presses)
{
    for (int i = 0; i < presses; i++)
        velmo::step_colour(c);
    return c;
}

}  // namespace

TEST(WritableColourStep, WrapsModulo65536)
{
    struct Case {
        int presses;
        Colour expected;
    } cases[] = {
        {1, {5000, 60535, 3000}},
        {13, {65000, 535, 39000}},
        {14, {70000 - 65536, 535 - 5000 + 65536, 42000}},  // red and green wrap
        {21, {105000 - 65536, 65535 - 105000 + 65536, 63000}},
        {22, {110000 - 65536, 65535 - 110000 + 65536, 464}},  // blue wraps
    };
    for (const auto &c : cases)
        EXPECT_EQ(after({0, 65535, 0}, c.presses), c.expected) << c.presses << " presses";
    // No reset: 65536 presses bring every value back.
    EXPECT_EQ(after({1, 2, 3}, 65536), (Colour{1, 2, 3}));
}
