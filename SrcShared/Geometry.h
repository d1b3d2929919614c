#ifndef GEOMETRY_H
#define GEOMETRY_H

// Pixels, y growing downward; angles in degrees.

// A coordinate of POSITION_UNPLACED means not placed, or no position (a new entity, a missing F
// base, an F at its base or carried). An F base removed in map editing gets POSITION_REMOVED.
// Only coordinates above POSITION_REMOVED are placed.
constexpr float POSITION_UNPLACED = -9001.0f;
constexpr float POSITION_REMOVED = -9000.0f;

inline bool isPlaced(float coordinate)
{
    return coordinate > POSITION_REMOVED;
}

class Vec2f
{
public:
    Vec2f() : x(0.0f), y(0.0f) {}
    Vec2f(float x, float y) : x(x), y(y) {}

    // x' = x cos a + y sin a, y' = -x sin a + y cos a.
    void rotate(float degrees);
    float getLength() const;
    float getLengthTo(float px, float py) const;
    float getDot(const Vec2f& other) const;
    // The zero vector gives NaN components.
    void normalize();

    Vec2f operator+(const Vec2f& o) const { return Vec2f(x + o.x, y + o.y); }
    Vec2f operator-(const Vec2f& o) const { return Vec2f(x - o.x, y - o.y); }
    Vec2f operator*(float f) const { return Vec2f(x * f, y * f); }
    Vec2f& operator+=(const Vec2f& o) { x += o.x; y += o.y; return *this; }
    Vec2f& operator-=(const Vec2f& o) { x -= o.x; y -= o.y; return *this; }
    bool operator==(const Vec2f& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vec2f& o) const { return !(*this == o); }

    float x;
    float y;
};

class Vec2i
{
public:
    Vec2i() : x(0), y(0) {}
    Vec2i(int x, int y) : x(x), y(y) {}

    bool operator==(const Vec2i& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vec2i& o) const { return !(*this == o); }

    int x;
    int y;
};

class IntRect
{
public:
    IntRect() : x(0), y(0), w(0), h(0) {}
    IntRect(int x, int y, int w, int h) : x(x), y(y), w(w), h(h) {}

    // A real overlap only: touching rectangles do not intersect.
    bool intersects(const IntRect& other) const;

    bool operator==(const IntRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const IntRect& o) const { return !(*this == o); }

    int x;
    int y;
    int w;
    int h;
};

// Real overlap; touching edges or a zero width or height never collide.
bool rectCollision(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2);

// Corners (left, top, right, bottom) of the overlap; all four 0 when the rectangles do not collide.
void getIntersectionRect(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2,
    int& left, int& top, int& right, int& bottom);

// Left and top edges inside, right and bottom edges outside.
bool pointInsideRect(const IntRect& rect, int px, int py);

// A point on the circle is inside.
bool pointInCircle(int px, int py, int cx, int cy, float r);

// Bounding box of a w x h rectangle whose point pivot (from its top-left corner) sits at pos,
// turned by degrees about that pivot.
IntRect getAABB(const Vec2f& pos, int w, int h, float degrees, const Vec2f& pivot);

float smoothstep(float edge0, float edge1, float x);

// -1 for negative values, +1 otherwise (also for 0).
int sign(int value);
float sign(float value);

float minVal(float a, float b, float c, float d);
float maxVal(float a, float b, float c, float d);

#endif
