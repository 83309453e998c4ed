#pragma once
// The retained scene tree: objects with a name, an active flag, children and a
// local transform; mesh objects, cameras and lights. UI objects live in ui.hpp.
//
// Objects are owned by their parent. Code that keeps a reference beyond the
// current call holds a Handle<T>, which turns empty once the object is
// destroyed, so a routine or tween that outlives its target does nothing.
// destroy() is deferred to the end of the frame so traversals never see a
// child vector change under them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.hpp"
#include "engine/scene/resources.hpp"

namespace tv {

class Object;
class Scene;

// Generation-counted reference to a registered object.
struct ObjectId {
  uint32_t index = 0;
  uint32_t generation = 0;
  bool operator==(const ObjectId&) const = default;
};

namespace detail {
ObjectId registerObject(Object* obj);
void unregisterObject(ObjectId id);
Object* lookupObject(ObjectId id);
}  // namespace detail

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(T* obj);  // NOLINT: handles are made from raw pointers freely
  T* get() const;
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Handle& o) const { return id_ == o.id_; }

 private:
  ObjectId id_{};
};

// Dragged goes to the pressed object while the pointer moves with it held.
enum class PointerEventType { Pressed, Entered, Left, Released, Clicked, Dragged };

struct PointerEvent {
  PointerEventType type;
  Vec2 screen;  // pixels, origin top-left
  int pointerId = 0;
};

class Object {
 public:
  explicit Object(std::string name = "Object");
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  ObjectId id() const { return id_; }

  bool activeSelf() const { return active_; }
  void setActive(bool a) { active_ = a; }
  bool activeInHierarchy() const;

  // Tree.
  Object* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Object>>& children() const { return children_; }
  template <class T, class... Args>
  T* add(Args&&... args) {
    auto obj = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = obj.get();
    adopt(std::move(obj));
    return raw;
  }
  Object* adopt(std::unique_ptr<Object> child);
  // Moves this object under another parent; keepWorld keeps its world position.
  void setParent(Object* newParent, bool keepWorld = false);
  // Marks the object and its subtree for removal at the end of the frame.
  void destroy();
  bool destroyPending() const { return destroyPending_; }
  // Child by a path of names joined by "/" ("Header/Title").
  Object* find(std::string_view path) const;
  // Names from the scene root joined by "/".
  std::string path() const;
  int siblingIndex() const;
  void setSiblingIndex(int index);

  // Local transform.
  Vec3 position;
  Quat rotation;
  Vec3 scale{1, 1, 1};
  Mat4 localMatrix() const { return Mat4::trs(position, rotation, scale); }
  Mat4 worldMatrix() const;
  Vec3 worldPosition() const;
  void setWorldPosition(Vec3 p);
  Quat worldRotation() const;

  // 3D pointer target: objects with a collider take pointer events by ray
  // picking when no UI object takes them.
  bool pickable = false;
  Vec3 colliderMin, colliderMax;  // local axis-aligned box
  std::function<void(const PointerEvent&)> onPointer;

  // What kind of object this is, for the automation channel's tree.
  virtual std::string_view kind() const { return "object"; }

 protected:
  friend class Scene;
  std::string name_;
  ObjectId id_;
  bool active_ = true;
  bool destroyPending_ = false;
  Object* parent_ = nullptr;
  std::vector<std::unique_ptr<Object>> children_;
};

class MeshObject : public Object {
 public:
  using Object::Object;
  std::shared_ptr<Mesh> mesh;
  std::vector<std::shared_ptr<Material>> materials;  // first one is used
  bool rendererEnabled = true;                       // hidden but active when false
  std::string_view kind() const override { return "mesh"; }
};

class Camera : public Object {
 public:
  using Object::Object;
  float fovYDegrees = 30;
  float nearZ = 1, farZ = 1000;
  Color clearColor = Color::rgb(0x1b2230);
  // Which cameras draw first; the UI is drawn after all cameras.
  int depth = 0;
  void lookAt(Vec3 target, Vec3 up = {0, 1, 0});
  Mat4 viewMatrix() const;
  Mat4 projectionMatrix(float aspect) const;
  // Ray through a screen pixel (origin top-left) of a w x h viewport.
  Ray screenRay(Vec2 pixel, int w, int h) const;
  // Screen pixel of a world point; z < 0 means behind the camera.
  Vec3 worldToScreen(Vec3 world, int w, int h) const;
  std::string_view kind() const override { return "camera"; }
};

class Light : public Object {
 public:
  using Object::Object;
  Vec3 direction = normalize(Vec3{-0.4f, -1.0f, -0.6f});  // world direction the light travels
  Color color{1, 1, 1, 1};
  float intensity = 1.0f;
  Color ambient = Color::rgb(0x404858);
  std::string_view kind() const override { return "light"; }
};

// The root of the tree plus the end-of-frame removal of destroyed objects.
class Scene {
 public:
  Scene();
  ~Scene();
  Object& root() { return *root_; }
  const Object& root() const { return *root_; }
  // Object by path from the root ("Canvas/Header/Title").
  Object* findPath(std::string_view path) const;
  // All objects with this name, in tree order.
  std::vector<Object*> findAllNamed(std::string_view name) const;
  // Removes the objects whose destroy() was called; run at the end of a frame.
  void flushDestroyed();
  // The first active camera with the lowest depth, or none.
  Camera* mainCamera() const;
  // Calls fn for every object in tree order (parents before children).
  void visit(const std::function<void(Object&)>& fn) const;

 private:
  std::unique_ptr<Object> root_;
};

template <class T>
Handle<T>::Handle(T* obj) : id_(obj ? obj->id() : ObjectId{}) {}

template <class T>
T* Handle<T>::get() const {
  if (id_.generation == 0) return nullptr;
  return static_cast<T*>(detail::lookupObject(id_));
}

}  // namespace tv
