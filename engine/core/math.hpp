/*
 * Supplies the plain value types used to place objects, aim a camera and find what a ray hits.
 * Vectors and a Quat combine into a Mat4 through trs, and matrices multiply so that the right-hand
 * one acts on a point first. Default values are neutral: zero vectors, the identity rotation and
 * matrix, opaque white. Short operations are inline here, while the longer ones are defined in
 * math.cpp.
 */
#pragma once
// Small vector and matrix math for the scene, the camera and picking.
// Conventions: right-handed, y up, column-major 4x4 matrices (as GL expects),
// angles in radians unless a name says degrees.
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tv {

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr bool operator==(const Vec2&) const = default;
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  // Multiplies component by component, as for a scale; dot and cross are separate functions.
  constexpr Vec3 operator*(Vec3 o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3& operator+=(Vec3 o) { return *this = *this + o; }
  constexpr bool operator==(const Vec3&) const = default;
};

inline constexpr float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Order matters: x cross y gives z, and swapping the arguments negates the result.
inline constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 v) {
  return std::sqrt(dot(v, v));
}
// A zero vector stays zero instead of being divided by its length; lookRotation tests for that
// result.
inline Vec3 normalize(Vec3 v) {
  float l = length(v);
  return l > 0 ? v * (1.0f / l) : Vec3{};
}
inline float distance(Vec3 a, Vec3 b) {
  return length(a - b);
}

// Colour with straight (not premultiplied) alpha, components 0..1.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr bool operator==(const Color&) const = default;
  // Takes red from the highest of the low 24 bits, so 0xFF8000 gives about (1, 0.502, 0). Higher
  // bits are ignored; alpha comes only from its own argument.
  static constexpr Color rgb(unsigned hex, float alpha = 1) {
    return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f,
            alpha};
  }
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  // Compares components, so q and its negation differ although they rotate alike.
  constexpr bool operator==(const Quat&) const = default;
  static Quat axisAngle(Vec3 axis, float radians) {
    Vec3 n = normalize(axis);
    float s = std::sin(radians / 2);
    return {n.x * s, n.y * s, n.z * s, std::cos(radians / 2)};
  }
  // The product applies q first and then this rotation, matching the matrix order.
  Quat operator*(Quat q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
            w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  // Gives the same result as q * v * conjugate(q) with two cross products, provided the quaternion
  // has unit length. A quarter turn about y takes (1,0,0) to (0,0,-1).
  Vec3 rotate(Vec3 v) const {
    Vec3 u{x, y, z};
    Vec3 t = cross(u, v) * 2.0f;
    return v + t * w + cross(u, t);
  }
  // Rotation whose forward (-z, as a GL camera looks) points along dir.
  static Quat lookRotation(Vec3 dir, Vec3 up = {0, 1, 0});
};

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  // The translation sits in column 3, so at(0, 3) is m[12].
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
  Mat4 operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += at(rr, k) * o.at(k, c);
        r.at(rr, c) = s;
      }
    return r;
  }
  Vec3 transformPoint(Vec3 p) const {
    float x = at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3);
    float y = at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3);
    float z = at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3);
    float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 2) * p.z + at(3, 3);
    // A projection leaves w other than 1 and needs the division. With w = 0 the undivided
    // coordinates are returned.
    return w != 0 && w != 1 ? Vec3{x / w, y / w, z / w} : Vec3{x, y, z};
  }
  // Leaves out the translation column, since a direction has no position. Scale still applies, so
  // a unit vector may not stay unit.
  Vec3 transformDir(Vec3 d) const {
    return {at(0, 0) * d.x + at(0, 1) * d.y + at(0, 2) * d.z,
            at(1, 0) * d.x + at(1, 1) * d.y + at(1, 2) * d.z,
            at(2, 0) * d.x + at(2, 1) * d.y + at(2, 2) * d.z};
  }
  static Mat4 trs(Vec3 t, Quat r, Vec3 s);
  static Mat4 perspective(float fovYRadians, float aspect, float nearZ, float farZ);
  static Mat4 ortho(float left, float right, float bottom, float top, float nearZ, float farZ);
  Mat4 inverse() const;
};

inline constexpr float deg2rad(float d) {
  return d * std::numbers::pi_v<float> / 180.0f;
}
inline constexpr float rad2deg(float r) {
  return r * 180.0f / std::numbers::pi_v<float>;
}

// dir need not have unit length, but rayBox measures in multiples of it: with dir (0,0,-2), a box
// 4 units away gives 2.
struct Ray {
  Vec3 origin, dir;
};

// Distance along the ray to an axis-aligned box, or a negative value on a miss.
float rayBox(const Ray& ray, Vec3 boxMin, Vec3 boxMax);

}  // namespace tv
