#pragma once
// Owners for the GLib objects that live in the program's own structs, where g_autoptr (a
// variable's cleanup at the end of its scope) cannot serve: the struct's destruction releases
// them, so its deleter is a plain delete.
#include <glib-object.h>

#include <memory>

namespace pb::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// One reference to a GObject; adopts the reference it is given.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace pb::platform::gtk
