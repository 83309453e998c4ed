// The scene tree: parenting, paths and lookup, transforms, handles, camera
// projections, and removal of destroyed objects at the end of a frame.
#include "engine/scene/object.hpp"

#include <algorithm>

#include "engine/core/log.hpp"

namespace tv {
namespace detail {
namespace {

// Slots are reused; the generation tells a stale handle from a live one.
struct Slot {
  Object* obj = nullptr;
  // Starts at 1 because generation 0 marks an empty ObjectId, which Handle::get() rejects without
  // a lookup.
  uint32_t generation = 1;
};
std::vector<Slot>& slots() {
  static std::vector<Slot> s(1);  // slot 0 is never used
  return s;
}
std::vector<uint32_t>& freeSlots() {
  static std::vector<uint32_t> f;
  return f;
}

}  // namespace

// Takes the most recently freed slot, or appends one. The first object gets {1, 1}; once it is
// gone, the next gets {1, 2}, and a handle still holding {1, 1} finds nothing.
ObjectId registerObject(Object* obj) {
  auto& s = slots();
  uint32_t index;
  if (!freeSlots().empty()) {
    index = freeSlots().back();
    freeSlots().pop_back();
  } else {
    index = static_cast<uint32_t>(s.size());
    s.push_back({});
  }
  s[index].obj = obj;
  return {index, s[index].generation};
}

// Bumping the generation makes existing handles to the slot stale before it can be reused. A
// second call with the same id then fails the generation check, so a slot cannot enter the free
// list twice.
void unregisterObject(ObjectId id) {
  auto& s = slots();
  if (id.index == 0 || id.index >= s.size() || s[id.index].generation != id.generation) return;
  s[id.index].obj = nullptr;
  ++s[id.index].generation;
  freeSlots().push_back(id.index);
}

Object* lookupObject(ObjectId id) {
  auto& s = slots();
  if (id.index == 0 || id.index >= s.size()) return nullptr;
  const Slot& slot = s[id.index];
  return slot.generation == id.generation ? slot.obj : nullptr;
}

}  // namespace detail

// Registration happens before any derived part is constructed; registerObject() only stores the
// pointer.
Object::Object(std::string name) : name_(std::move(name)), id_(detail::registerObject(this)) {}

Object::~Object() {
  // Children first, so their handles die before ours.
  children_.clear();
  detail::unregisterObject(id_);
}

// A pending destroy() on the object or an ancestor counts as inactive, so a destroyed subtree goes
// inactive at once although it stays in the tree until flushDestroyed().
bool Object::activeInHierarchy() const {
  for (const Object* o = this; o; o = o->parent_)
    if (!o->active_ || o->destroyPending_) return false;
  return true;
}

// Appends the child last and takes ownership. The returned pointer survives later growth of
// children_, since the vector moves the unique_ptrs and not the objects. An old parent is not
// updated here; setParent() detaches first.
Object* Object::adopt(std::unique_ptr<Object> child) {
  if (!child) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// An object without a parent, such as the scene root, cannot be moved, because there is no sibling
// list to take its unique_ptr from. keepWorld preserves position only; rotation and scale stay as
// local values under the new parent.
void Object::setParent(Object* newParent, bool keepWorld) {
  if (!parent_ || !newParent || newParent == parent_) return;
  // The walk starts at newParent itself, so a descendant is refused. A cycle would cut the subtree
  // off from the root and make every upward walk endless.
  for (const Object* p = newParent; p; p = p->parent_)
    if (p == this) {
      log::warn("setParent: '{}' cannot become a child of its own subtree", name_);
      return;
    }
  // Read before the move, while parent_ still leads through the old ancestors.
  Vec3 world = worldPosition();
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& c) { return c.get() == this; });
  if (it == siblings.end()) return;
  // Ownership is taken out first, so the erase removes an empty pointer instead of deleting this
  // object.
  std::unique_ptr<Object> self = std::move(*it);
  siblings.erase(it);
  newParent->adopt(std::move(self));
  if (keepWorld) setWorldPosition(world);
}

// Descendants are not flagged themselves; they are freed with this object when flushDestroyed()
// erases it.
void Object::destroy() {
  destroyPending_ = true;
}

// Each name is matched against direct children, and the first one not pending destruction wins;
// there is no backtracking to a later sibling of the same name. An empty path gives this object,
// and a missing name gives null.
Object* Object::find(std::string_view path) const {
  const Object* cur = this;
  while (!path.empty() && cur) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Object* next = nullptr;
    for (const auto& c : cur->children_)
      if (c->name_ == part && !c->destroyPending_) {
        next = c.get();
        break;
      }
    cur = next;
    // The last name has no slash, and npos + 1 would wrap to 0 and search the same name again,
    // hence the separate case.
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Object*>(cur);
}

// A parentless object contributes an empty string, so a child of the root gives "Canvas", not
// "/Canvas", the form Scene::findPath() takes.
std::string Object::path() const {
  if (!parent_) return "";
  std::string up = parent_->path();
  return up.empty() ? name_ : up + "/" + name_;
}

int Object::siblingIndex() const {
  if (!parent_) return 0;
  const auto& s = parent_->children_;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].get() == this) return static_cast<int>(i);
  return 0;
}

// The index is the final position, counted after removal. Moving A to 2 in A B C D first leaves B
// C D, then inserts to give B C A D. The clamp to size - 1 therefore still allows the very end.
void Object::setSiblingIndex(int index) {
  if (!parent_) return;
  auto& s = parent_->children_;
  int cur = siblingIndex();
  index = std::clamp(index, 0, static_cast<int>(s.size()) - 1);
  auto self = std::move(s[static_cast<size_t>(cur)]);
  s.erase(s.begin() + cur);
  s.insert(s.begin() + index, std::move(self));
}

// Ancestors multiply on the left, so a point goes through this object's own transform first and
// the root's last.
Mat4 Object::worldMatrix() const {
  Mat4 m = localMatrix();
  for (const Object* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
  return m;
}

Vec3 Object::worldPosition() const {
  return parent_ ? parent_->worldMatrix().transformPoint(position) : position;
}

// position is in the parent's space, so the parent's world matrix is undone; that matrix must be
// invertible, which a zero scale on an ancestor prevents.
void Object::setWorldPosition(Vec3 p) {
  position = parent_ ? parent_->worldMatrix().inverse().transformPoint(p) : p;
}

Quat Object::worldRotation() const {
  Quat q = rotation;
  for (const Object* p = parent_; p; p = p->parent_) q = p->rotation * q;
  return q;
}

// --- Camera ---------------------------------------------------------------

void Camera::lookAt(Vec3 target, Vec3 up) {
  Quat world = Quat::lookRotation(target - worldPosition(), up);
  if (parent_) {
    // worldRotation() is parent * local, so the local rotation is inverse(parent) * world.
    // Negating x, y and z gives the inverse only for a unit quaternion.
    Quat pr = parent_->worldRotation();
    Quat inv{-pr.x, -pr.y, -pr.z, pr.w};
    rotation = inv * world;
  } else {
    rotation = world;
  }
}

Mat4 Camera::viewMatrix() const {
  Quat q = worldRotation();
  // Unit scale keeps ancestor scaling out of the view; it still affects the camera's position.
  Mat4 world = Mat4::trs(worldPosition(), q, {1, 1, 1});
  return world.inverse();
}

Mat4 Camera::projectionMatrix(float aspect) const {
  return Mat4::perspective(deg2rad(fovYDegrees), aspect, nearZ, farZ);
}

Ray Camera::screenRay(Vec2 pixel, int w, int h) const {
  // Maps pixels to -1..1 with y flipped: in an 800 x 600 viewport, (0, 0) becomes (-1, 1) and
  // (400, 300) becomes (0, 0).
  float nx = 2.0f * pixel.x / static_cast<float>(w) - 1.0f;
  float ny = 1.0f - 2.0f * pixel.y / static_cast<float>(h);
  Mat4 inv =
      (projectionMatrix(static_cast<float>(w) / static_cast<float>(h)) * viewMatrix()).inverse();
  Vec3 nearP = inv.transformPoint({nx, ny, -1});
  Vec3 farP = inv.transformPoint({nx, ny, 1});
  return {nearP, normalize(farP - nearP)};
}

Vec3 Camera::worldToScreen(Vec3 world, int w, int h) const {
  Mat4 vp = projectionMatrix(static_cast<float>(w) / static_cast<float>(h)) * viewMatrix();
  const Mat4& m = vp;
  float cx = m.at(0, 0) * world.x + m.at(0, 1) * world.y + m.at(0, 2) * world.z + m.at(0, 3);
  float cy = m.at(1, 0) * world.x + m.at(1, 1) * world.y + m.at(1, 2) * world.z + m.at(1, 3);
  float cw = m.at(3, 0) * world.x + m.at(3, 1) * world.y + m.at(3, 2) * world.z + m.at(3, 3);
  // A point in the camera's own plane has no projection; z = -1 reports it like a point behind the
  // camera and avoids the division.
  if (cw == 0) return {0, 0, -1};
  float nx = cx / cw, ny = cy / cw;
  return {(nx + 1) * 0.5f * static_cast<float>(w), (1 - ny) * 0.5f * static_cast<float>(h), cw};
}

// --- Scene ----------------------------------------------------------------

Scene::Scene() : root_(std::make_unique<Object>("")) {}
Scene::~Scene() = default;

// Object::find() would return the root for an empty path; here it means nothing found.
Object* Scene::findPath(std::string_view path) const {
  if (path.empty()) return nullptr;
  return root_->find(path);
}

void Scene::visit(const std::function<void(Object&)>& fn) const {
  // Index-based so objects added by fn are visited and nothing is invalidated.
  std::vector<Object*> stack{root_.get()};
  while (!stack.empty()) {
    Object* o = stack.back();
    stack.pop_back();
    fn(*o);
    // Pushed after fn has run, so children it added are included, and in reverse, so the first
    // child is popped first. The stack holds raw pointers: fn may call destroy(), which only sets
    // a flag, but must not delete queued objects.
    for (size_t i = o->children_.size(); i-- > 0;) stack.push_back(o->children_[i].get());
  }
}

std::vector<Object*> Scene::findAllNamed(std::string_view name) const {
  std::vector<Object*> out;
  visit([&](Object& o) {
    if (o.name() == name && !o.destroyPending()) out.push_back(&o);
  });
  return out;
}

void Scene::flushDestroyed() {
  std::function<void(Object&)> flush = [&](Object& o) {
    // Erasing before descending frees whole subtrees at once and leaves only survivors to visit.
    // The root is never erased, even when flagged.
    std::erase_if(o.children_, [](const std::unique_ptr<Object>& c) { return c->destroyPending_; });
    for (auto& c : o.children_) flush(*c);
  };
  flush(*root_);
}

Camera* Scene::mainCamera() const {
  Camera* best = nullptr;
  visit([&](Object& o) {
    auto* c = dynamic_cast<Camera*>(&o);
    // The strict comparison keeps the earlier camera in tree order when depths are equal.
    if (c && c->activeInHierarchy() && (!best || c->depth < best->depth)) best = c;
  });
  return best;
}

}  // namespace tv
