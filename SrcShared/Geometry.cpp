#include "Geometry.h"

#include "Utility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
// pi / 180 in single precision.
const float DEGREES_TO_RADIANS = 0.017453292f;

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}

void Vec2f::rotate(float degrees)
{
    const double a = degrees * DEGREES_TO_RADIANS;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const float oldX = x;
    const float oldY = y;
    x = static_cast<float>(oldX * c + oldY * s);
    y = static_cast<float>(-oldX * s + oldY * c);
}

float Vec2f::getLength() const
{
    return std::sqrt(x * x + y * y);
}

float Vec2f::getLengthTo(float px, float py) const
{
    const float dx = x - px;
    const float dy = y - py;
    return std::sqrt(dx * dx + dy * dy);
}

float Vec2f::getDot(const Vec2f& other) const
{
    return x * other.x + y * other.y;
}

void Vec2f::normalize()
{
    const float length = getLength();
    x /= length;
    y /= length;
}

bool IntRect::intersects(const IntRect& other) const
{
    return rectCollision(x, y, w, h, other.x, other.y, other.w, other.h);
}

bool rectCollision(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2)
{
    // An empty rectangle has nothing to overlap with, even inside another one.
    if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0)
        return false;
    // 64-bit sums: an edge far out must not wrap around.
    return int64_t(x1) < int64_t(x2) + w2 && int64_t(x2) < int64_t(x1) + w1 &&
           int64_t(y1) < int64_t(y2) + h2 && int64_t(y2) < int64_t(y1) + h1;
}

void getIntersectionRect(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2,
    int& left, int& top, int& right, int& bottom)
{
    if (!rectCollision(x1, y1, w1, h1, x2, y2, w2, h2))
    {
        left = top = right = bottom = 0;
        return;
    }
    left = std::max(x1, x2);
    top = std::max(y1, y2);
    right = clampToInt(std::min(int64_t(x1) + w1, int64_t(x2) + w2));
    bottom = clampToInt(std::min(int64_t(y1) + h1, int64_t(y2) + h2));
}

bool pointInsideRect(const IntRect& rect, int px, int py)
{
    return rect.x <= px && int64_t(px) < int64_t(rect.x) + rect.w &&
           rect.y <= py && int64_t(py) < int64_t(rect.y) + rect.h;
}

bool pointInCircle(int px, int py, int cx, int cy, float r)
{
    const uint64_t dx = static_cast<uint64_t>(std::llabs(int64_t(px) - cx));
    const uint64_t dy = static_cast<uint64_t>(std::llabs(int64_t(py) - cy));
    uint64_t squared = 0;
    double distance = 0.0;
    // Each square fits in 64 bits; only the sum of two extreme ones can overflow.
    if (__builtin_add_overflow(dx * dx, dy * dy, &squared))
        distance = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    else
        distance = std::sqrt(static_cast<double>(squared));
    return r >= static_cast<float>(distance);
}

IntRect getAABB(const Vec2f& pos, int w, int h, float degrees, const Vec2f& pivot)
{
    if (std::fabs(degrees) < 0.00001f)
        return IntRect(saturatingFloatToInt<int>(pos.x - pivot.x), saturatingFloatToInt<int>(pos.y - pivot.y), w, h);

    const double theta = degrees * DEGREES_TO_RADIANS;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const float cornersX[4] = {-pivot.x, w - pivot.x, w - pivot.x, -pivot.x};
    const float cornersY[4] = {-pivot.y, -pivot.y, h - pivot.y, h - pivot.y};
    float turnedX[4];
    float turnedY[4];
    for (int i = 0; i < 4; ++i)
    {
        turnedX[i] = static_cast<float>(cornersX[i] * c - cornersY[i] * s);
        turnedY[i] = static_cast<float>(cornersX[i] * s + cornersY[i] * c);
    }
    const int minX = saturatingFloatToInt<int>(minVal(turnedX[0], turnedX[1], turnedX[2], turnedX[3]));
    const int maxX = saturatingFloatToInt<int>(maxVal(turnedX[0], turnedX[1], turnedX[2], turnedX[3]));
    const int minY = saturatingFloatToInt<int>(minVal(turnedY[0], turnedY[1], turnedY[2], turnedY[3]));
    const int maxY = saturatingFloatToInt<int>(maxVal(turnedY[0], turnedY[1], turnedY[2], turnedY[3]));
    return IntRect(saturatingFloatToInt<int>(static_cast<float>(minX) + pos.x),
        saturatingFloatToInt<int>(static_cast<float>(minY) + pos.y),
        clampToInt(int64_t(maxX) - minX), clampToInt(int64_t(maxY) - minY));
}

float smoothstep(float edge0, float edge1, float x)
{
    // Equal edges: a plain step instead of a division by zero.
    if (edge0 == edge1)
        return x < edge0 ? 0.0f : 1.0f;
    const float t = (x - edge0) / (edge1 - edge0);
    if (t < 0.0f)
        return 0.0f;
    if (t > 1.0f)
        return 1.0f;
    return t * t * (3.0f - 2.0f * t);
}

int sign(int value)
{
    return value < 0 ? -1 : 1;
}

float sign(float value)
{
    return value >= 0.0f ? 1.0f : -1.0f;
}

float minVal(float a, float b, float c, float d)
{
    return std::min(std::min(a, b), std::min(c, d));
}

float maxVal(float a, float b, float c, float d)
{
    return std::max(std::max(a, b), std::max(c, d));
}
