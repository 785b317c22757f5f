#pragma once
// Records that hold at most one of three optional parts (a file's media
// part, a file request's profile). Nothing stops a read from giving them
// several; copies then take none. Asking for a part the record lacks is a
// coding error: an assertion record naming the part, then a second error
// record. The changing form then attaches a new default part, whatever other
// part is present; the constant form gives null.

#include "VekTrace.h"
#include "VekXmlOwnedPtr.h"

constexpr const char kVekXmlSetPartFirst[] =
    "Potential coding error, SetMediaType() must be called first";
constexpr const char kVekXmlPartMissingSerious[] =
    "SERIOUS ERROR. SetMediaType() must be called first";

inline void VekXmlTraceMissingPart(const char* part, const char* message) {
    VekTrace::Trace(VekTrace::kError, __FILE__, __LINE__, "Assertion failure <%s>", part);
    VEK_ERROR("%s", message);
}

// Which part is present: 1, 2 or 3 for exactly the first, second or third,
// 0 for none, -1 (after an assertion trace) for several.
template <class A, class B, class C>
int VekXmlPresentPart(const VekXmlOwnedPtr<A>& a, const VekXmlOwnedPtr<B>& b,
                      const VekXmlOwnedPtr<C>& c) {
    const int parts = (a ? 1 : 0) + (b ? 1 : 0) + (c ? 1 : 0);
    if (parts > 1) {
        VEK_ASSERT(false);
        return -1;
    }
    return a ? 1 : b ? 2 : c ? 3 : 0;
}

// Replaces the target's parts by a copy of the source's part `which` (1 to
// 3, as VekXmlPresentPart tells); any other value leaves the target none.
template <class A, class B, class C>
void VekXmlCopyPart(int which, const VekXmlOwnedPtr<A>& fromA, const VekXmlOwnedPtr<B>& fromB,
                    const VekXmlOwnedPtr<C>& fromC, VekXmlOwnedPtr<A>& a, VekXmlOwnedPtr<B>& b,
                    VekXmlOwnedPtr<C>& c) {
    a.reset(which == 1 ? new A(*fromA) : nullptr);
    b.reset(which == 2 ? new B(*fromB) : nullptr);
    c.reset(which == 3 ? new C(*fromC) : nullptr);
}

// Attaches a new default part `which` (1 to 3); nothing for any other value.
template <class A, class B, class C>
void VekXmlNewPart(int which, VekXmlOwnedPtr<A>& a, VekXmlOwnedPtr<B>& b, VekXmlOwnedPtr<C>& c) {
    if (which == 1)
        a.emplace();
    else if (which == 2)
        b.emplace();
    else if (which == 3)
        c.emplace();
}

template <class Part>
Part* VekXmlPartOrNew(VekXmlOwnedPtr<Part>& part, const char* name) {
    if (!part) {
        VekXmlTraceMissingPart(name, kVekXmlSetPartFirst);
        part.emplace();
    }
    return part.get();
}

template <class Part>
const Part* VekXmlPartOrNull(const VekXmlOwnedPtr<Part>& part, const char* name,
                             const char* message) {
    if (!part)
        VekXmlTraceMissingPart(name, message);
    return part.get();
}
