// The fixed camera and the float comparison helper.
#include "FloatCompare.h"
#include "MascotAssets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Checks the default camera's right, up and view axes against fixed values, each component within
// 2e-4.
TEST(MascotCamera, AxesLookSlightlyDownAlongMinusZTurnedTowardPlusX)
{
    const MascotCamera camera;
    const float expected[3][3] = { { 0.932f, 0.0f, 0.36245f }, { 0.05455f, 0.98861f, -0.14026f }, { 0.35832f, -0.15049f, -0.92139f } };
    const float* axes[3] = { camera.right, camera.up, camera.view };
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(axes[a][i], expected[a][i], 2e-4f) << "axis " << a << " component " << i;
}

// The cases pin the tolerance: at 1.0, one epsilon apart counts as equal but two do not; near zero
// the floor is the smallest normal float, so 1e-30 is too far; infinities match only each other;
// NaN never matches.
TEST(FloatCompare, ToleranceIsRelativeEpsilonOrSmallestNormal)
{
    constexpr float eps = std::numeric_limits<float>::epsilon();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float a, b;
        bool close;
    } cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, 1.0f + eps, true },
        { 1.0f, 1.0f + 2 * eps, false },
        { 1000.0f, std::nextafter(1000.0f, 2000.0f), true },
        { 0.0f, std::numeric_limits<float>::min(), true },
        { 0.0f, 1e-30f, false },
        { inf, inf, true },
        { inf, 1e38f, false },
        { std::nanf(""), std::nanf(""), false },
    };
    for (auto& c : cases)
        EXPECT_EQ(approximatelyEqualValues(c.a, c.b), c.close) << c.a << " vs " << c.b;
    // Called with doubles, where 0.1 + 0.2 is not exactly 0.3; the pair must still count as equal.
    EXPECT_TRUE(approximatelyEqualValues(0.1 + 0.2, 0.3));
}
