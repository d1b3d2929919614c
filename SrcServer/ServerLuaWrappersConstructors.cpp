// The constructors of the server's classes. The binding keeps a class's constructor as "__init" in
// the class's two tables (the one its calls ZubVec2f(1, 2) read and the one ZubVec2f.__init reads),
// and a script may call it with anything as the object: the binding writes the new C++ object into
// whatever it is handed, a number as much as a map's own global object, and drops the object held
// before without destroying it. Here each "__init" goes through a check first: the object must be one
// of the binding's, of the class or of a script class derived from it, and hold nothing yet.
#include "ServerLuaWrappersInternal.h"

#include <cstddef>

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>

namespace
{
using luabind::detail::class_rep;
using luabind::detail::object_rep;

// Classes an object's class and its bases may number at most: a script class may be given any number
// of bases, itself among them.
constexpr size_t LUA_CONSTRUCTOR_CLASS_LIMIT = 32;

// A check's upvalues.
constexpr int LUA_CONSTRUCTOR_ORIGINAL = 1;
constexpr int LUA_CONSTRUCTOR_CLASS = 2;

// The object's class and all of its bases, each once; 0 when they are more than the limit.
size_t collectClasses(const class_rep* first, const class_rep* (&classes)[LUA_CONSTRUCTOR_CLASS_LIMIT])
{
    size_t count = 0;
    classes[count++] = first;
    for (size_t next = 0; next < count; ++next)
    {
        for (const class_rep* base : classes[next]->bases())
        {
            bool known = base == nullptr;
            for (size_t i = 0; i < count && !known; ++i)
                known = classes[i] == base;
            if (known)
                continue;
            if (count == LUA_CONSTRUCTOR_CLASS_LIMIT)
                return 0;
            classes[count++] = base;
        }
    }
    return count;
}

LUA_BINDING_OBJECT_ACCESS const class_rep* bindingObjectClass(const object_rep* object)
{
    return object->crep();
}

// Whether the object holds a C++ object: one made by a constructor of one of its classes, so a cast
// to that class finds it (a holder of a null pointer answers too).
LUA_BINDING_OBJECT_ACCESS bool bindingObjectHoldsInstance(const object_rep* object, const class_rep* const* classes,
    size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const luabind::detail::class_id id = classes[i]->classes().get(classes[i]->type());
        if (id != luabind::detail::unknown_class && object->get_instance(id).second >= 0)
            return true;
    }
    return false;
}

const char* classNameOf(const class_rep* cls)
{
    return cls->name() != nullptr ? cls->name() : "unnamed";
}

int refuseConstruction(lua_State* L, const class_rep* cls, const char* given)
{
    const char* name = classNameOf(cls);
    lua_pushfstring(L, "%s.__init needs a new %s object, got %s", name, name, given);
    return failScript(L, lua_tostring(L, -1));
}

int checkConstruction(lua_State* L)
{
    const auto* cls = static_cast<const class_rep*>(lua_touserdata(L, lua_upvalueindex(LUA_CONSTRUCTOR_CLASS)));
    const object_rep* object = luabind::detail::get_instance(L, 1);
    if (object == nullptr)
        return refuseConstruction(L, cls, luaL_typename(L, 1));
    const class_rep* own = bindingObjectClass(object);
    const class_rep* classes[LUA_CONSTRUCTOR_CLASS_LIMIT] = {};
    const size_t count = collectClasses(own, classes);
    if (count == 0)
    {
        lua_pushfstring(L, "one of a class with more than %d bases", static_cast<int>(LUA_CONSTRUCTOR_CLASS_LIMIT - 1));
        return refuseConstruction(L, cls, lua_tostring(L, -1));
    }
    // Its own class, or a script class with the class among its bases.
    bool derived = own == cls;
    for (size_t i = 1; i < count && !derived && own->get_class_type() == class_rep::lua_class; ++i)
        derived = classes[i] == cls;
    if (!derived)
    {
        lua_pushfstring(L, "a %s object", classNameOf(own));
        return refuseConstruction(L, cls, lua_tostring(L, -1));
    }
    if (bindingObjectHoldsInstance(object, classes, count))
        return refuseConstruction(L, cls, "one already made");
    lua_pushvalue(L, lua_upvalueindex(LUA_CONSTRUCTOR_ORIGINAL));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Puts the check before the "__init" of the class's table on top of the stack, if it has one.
void guardTableConstructor(lua_State* L, const class_rep* cls)
{
    lua_pushliteral(L, "__init");
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, const_cast<class_rep*>(cls));
    lua_pushcclosure(L, checkConstruction, 2);
    lua_pushliteral(L, "__init");
    lua_insert(L, -2);
    lua_rawset(L, -3);
}
}  // namespace

void guardConstructors(lua_State* L)
{
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    if (registry == nullptr)
        return;
    for (const auto& entry : registry->get_classes())
    {
        const class_rep* cls = entry.second;
        cls->get_table(L);
        guardTableConstructor(L, cls);
        lua_pop(L, 1);
        cls->get_default_table(L);
        guardTableConstructor(L, cls);
        lua_pop(L, 1);
    }
}
