#include "Geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

TEST(RectCollision, RealOverlapOnly)
{
    struct Case { IntRect a; IntRect b; bool collide; };
    const Case cases[] = {
        {{0, 0, 16, 16}, {16, 0, 16, 16}, false},
        {{0, 0, 16, 16}, {0, 16, 16, 16}, false},
        {{0, 0, 16, 16}, {15, 15, 16, 16}, true},
        {{0, 0, 16, 16}, {4, 4, 2, 2}, true},
        {{0, 0, 16, 16}, {-16, 0, 16, 16}, false},
        {{0, 0, 16, 16}, {-15, -15, 16, 16}, true},
        {{0, 0, 0, 16}, {0, 0, 16, 16}, false},
        {{0, 0, 16, 0}, {0, 0, 16, 16}, false},
        {{4, 4, 0, 0}, {0, 0, 16, 16}, false},
        {{4, 4, 0, 2}, {0, 0, 16, 16}, false},
        {{4, 4, 2, -1}, {0, 0, 16, 16}, false},
        // Far edges do not wrap around.
        {{INT_MAX - 1, 0, 10, 10}, {0, 0, 10, 10}, false},
        {{INT_MAX - 1, 0, 10, 10}, {INT_MAX - 5, 0, 10, 10}, true},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.w << "," << c.a.h << " / "
                                        << c.b.x << "," << c.b.y << "," << c.b.w << "," << c.b.h);
        EXPECT_EQ(rectCollision(c.a.x, c.a.y, c.a.w, c.a.h, c.b.x, c.b.y, c.b.w, c.b.h), c.collide);
        EXPECT_EQ(c.a.intersects(c.b), c.collide);
        EXPECT_EQ(c.b.intersects(c.a), c.collide);
    }
}

TEST(GetIntersectionRect, CornersOrZeros)
{
    int l = -1, t = -1, r = -1, b = -1;
    getIntersectionRect(0, 0, 16, 16, 10, 4, 16, 4, l, t, r, b);
    EXPECT_EQ((IntRect(l, t, r, b)), IntRect(10, 4, 16, 8));
    getIntersectionRect(0, 0, 16, 16, 16, 0, 16, 16, l, t, r, b);
    EXPECT_EQ((IntRect(l, t, r, b)), IntRect(0, 0, 0, 0));
    getIntersectionRect(INT_MAX - 5, 0, 10, 10, INT_MAX - 3, 0, 10, 10, l, t, r, b);
    EXPECT_EQ((IntRect(l, t, r, b)), IntRect(INT_MAX - 3, 0, INT_MAX, 10));
}

TEST(PointInsideRect, LeftTopInsideRightBottomOutside)
{
    const IntRect rect(0, 0, 16, 16);
    struct Case { int x; int y; bool inside; };
    const Case cases[] = {{0, 0, true}, {15, 15, true}, {16, 0, false}, {0, 16, false}, {-1, 0, false}, {0, -1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(pointInsideRect(rect, c.x, c.y), c.inside) << c.x << "," << c.y;
    EXPECT_FALSE(pointInsideRect(IntRect(INT_MAX - 1, 0, 10, 10), INT_MIN, 0));
    EXPECT_TRUE(pointInsideRect(IntRect(INT_MAX - 1, 0, 10, 10), INT_MAX, 0));
}

TEST(PointInCircle, PointOnTheCircleIsInside)
{
    struct Case { int px, py, cx, cy; float r; bool inside; };
    const Case cases[] = {
        {3, 4, 0, 0, 5.0f, true},
        {3, 4, 0, 0, 4.99f, false},
        {-3, -4, 0, 0, 5.0f, true},
        {10, 10, 10, 10, 0.0f, true},
        {11, 10, 10, 10, 0.0f, false},
        // Squared distances beyond 32 bits.
        {100000, 0, -100000, 0, 200000.0f, true},
        {100000, 0, -100000, 0, 199999.0f, false},
        {INT_MAX, 0, INT_MIN, 0, 1.0f, false},
        {INT_MAX, 0, INT_MIN, 0, 4.3e9f, true},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 1e9f, false},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 1e10f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " about " << c.cx << "," << c.cy << " r " << c.r);
        EXPECT_EQ(pointInCircle(c.px, c.py, c.cx, c.cy, c.r), c.inside);
    }
}

TEST(GetAABB, UnturnedAndQuarterTurn)
{
    const Vec2f pos(100.0f, 50.0f);
    const Vec2f pivot(5.0f, 2.0f);
    EXPECT_EQ(getAABB(pos, 10, 4, 0.0f, pivot), IntRect(95, 48, 10, 4));
    EXPECT_EQ(getAABB(pos, 10, 4, 0.000001f, pivot), IntRect(95, 48, 10, 4));
    EXPECT_EQ(getAABB(Vec2f(-10.5f, -0.5f), 4, 4, 0.0f, Vec2f()), IntRect(-10, 0, 4, 4));

    // Sines in single precision may move a truncated edge by one pixel.
    for (float degrees : {90.0f, -90.0f, 270.0f})
    {
        SCOPED_TRACE(degrees);
        const IntRect box = getAABB(pos, 10, 4, degrees, pivot);
        EXPECT_NEAR(box.x, 98, 1);
        EXPECT_NEAR(box.y, 45, 1);
        EXPECT_NEAR(box.w, 4, 1);
        EXPECT_NEAR(box.h, 10, 1);
    }
    const IntRect half = getAABB(pos, 10, 4, 180.0f, pivot);
    EXPECT_NEAR(half.x, 95, 1);
    EXPECT_NEAR(half.y, 48, 1);
    EXPECT_NEAR(half.w, 10, 1);
    EXPECT_NEAR(half.h, 4, 1);

    // Turned about its top-left corner, the box tells the way it turns: 45 degrees swing the far
    // corner down (clockwise on the y-down screen), to x from -2.8 to 7.1 and y from 0 to 9.9.
    EXPECT_EQ(getAABB(pos, 10, 4, 45.0f, Vec2f()), IntRect(98, 50, 9, 9));
    EXPECT_EQ(getAABB(pos, 10, 4, -45.0f, Vec2f()), IntRect(100, 43, 9, 9));
}

TEST(GetAABB, NonFiniteInputStaysInRange)
{
    const float nan = std::nanf("");
    EXPECT_EQ(getAABB(Vec2f(nan, nan), 10, 4, 0.0f, Vec2f()), IntRect(0, 0, 10, 4));
    const IntRect huge = getAABB(Vec2f(1e30f, -1e30f), 10, 4, 45.0f, Vec2f());
    EXPECT_EQ(huge.x, INT_MAX);
    EXPECT_EQ(huge.y, INT_MIN);
    getAABB(Vec2f(), 10, 4, nan, Vec2f());
}

TEST(Smoothstep, ClampsAndEases)
{
    EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, 0.25f), 0.15625f);
    EXPECT_FLOAT_EQ(smoothstep(10.0f, 20.0f, 15.0f), 0.5f);
    // Equal edges act as a step.
    EXPECT_FLOAT_EQ(smoothstep(5.0f, 5.0f, 4.0f), 0.0f);
    EXPECT_FLOAT_EQ(smoothstep(5.0f, 5.0f, 5.0f), 1.0f);
}

TEST(ScalarHelpers, SignMinMax)
{
    EXPECT_EQ(sign(-5), -1);
    EXPECT_EQ(sign(0), 1);
    EXPECT_EQ(sign(7), 1);
    EXPECT_EQ(sign(-0.5f), -1.0f);
    EXPECT_EQ(sign(0.0f), 1.0f);
    EXPECT_EQ(sign(2.0f), 1.0f);
    EXPECT_EQ(minVal(3.0f, -1.0f, 2.0f, 0.0f), -1.0f);
    EXPECT_EQ(maxVal(3.0f, -1.0f, 2.0f, 4.0f), 4.0f);
}

TEST(Vec2f, RotateLengthDotNormalize)
{
    Vec2f v(1.0f, 0.0f);
    v.rotate(90.0f);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, -1.0f, 1e-6f);

    EXPECT_FLOAT_EQ(Vec2f(3.0f, 4.0f).getLength(), 5.0f);
    EXPECT_FLOAT_EQ(Vec2f(4.0f, 6.0f).getLengthTo(1.0f, 2.0f), 5.0f);
    EXPECT_FLOAT_EQ(Vec2f(1.0f, 2.0f).getDot(Vec2f(3.0f, -4.0f)), -5.0f);

    Vec2f n(3.0f, 4.0f);
    n.normalize();
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.8f);

    EXPECT_EQ(Vec2f(), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(Vec2i(), Vec2i(0, 0));
    EXPECT_EQ(IntRect(), IntRect(0, 0, 0, 0));
}

TEST(Position, OnlyCoordinatesAboveTheRemovedMarkArePlaced)
{
    const struct
    {
        float coordinate;
        bool placed;
    } cases[] = {
        {POSITION_UNPLACED, false}, {POSITION_REMOVED, false}, {-9000.5f, false}, {-8999.99f, true},
        {-32.0f, true}, {0.0f, true}, {1.0e6f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlaced(c.coordinate), c.placed) << c.coordinate;
}
