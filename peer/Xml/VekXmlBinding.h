#pragma once
// The binding of record types to XML. A record type declares its members
// once, in document order, in a static member template:
//
//     class DaapServer : public VekXmlBound<DaapServer> {
//     public:
//         static constexpr const char* kXmlTypeName = "DaapServer";
//         template <class Table> static void XmlMembers(Table& t) {
//             t.Member("name", &DaapServer::name);
//             t.Member("port", &DaapServer::port);
//         }
//         std::string name;
//         uint32_t port = 0;
//     };
//
// and writing, reading and resetting the record are derived from that table,
// member by member, by the kind of each member's C++ type:
//
//   std::string                 byte string
//   uint32_t / int32_t          unsigned / signed 32-bit integer (also the 32-bit "long" kinds)
//   uint16_t / uint8_t          unsigned 16-bit / 8-bit integer
//   double, bool                double, truth value
//   an enum with a table        enumeration (see VekXmlEnumTable below)
//   a record type               nested record, by value
//   std::vector<X>              sequence: one element per item
//   VekXmlOwnedPtr<std::vector<X>>   optional sequence, owned
//   VekXmlOwnedPtr<Record>      optional record, owned
//
// Copying needs no table: every member kind copies by value, and
// VekXmlOwnedPtr copies deeply, so the implicit copy of a record is a deep copy.
//
// Record shapes follow from the C++ class: a record derived from VekXml is a
// message record (xsi:type on its element, the message name as first child);
// VekXmlBound<Self, Base> with a record type as Base makes a derived record
// (xsi:type, the base's members first: its XmlMembers calls the base's); a
// record without virtual operations (a plain struct with kXmlTypeName and
// XmlMembers) is an entry record, which checks an xsi:type attribute on input.
// A record with virtual operations ignores that attribute unless it declares
// `static constexpr bool kXmlChecksType = true;` (the configuration file's
// records, whose reader refuses a type attribute naming another type).
// A nested record is read over its current values (sequence items and
// optional records start from their reset values); one that declares
// `static constexpr bool kXmlResetsOnRead = true;` is reset when its element
// is met, so that what the element lacks has the reset values.
//
// Table entries:
//   t.Member(tag, &R::field)               an element
//   t.Member(tag, &R::field, resetValue)   an element whose reset value is not the kind's zero
//   t.Attribute(name, &R::stringField)     a string attribute of the record's start tag,
//                                          written only when not empty, in table order
//   t.InputOnly(tag, &R::field)            an element that is read but never written (a
//                                          secret that a file may hold but the program
//                                          never writes out)
//   t.Internal(&R::field [, resetValue])   a member that is not part of the document
//                                          but is reset with the record
//
// Enumerations need a table (VekXmlEnumTableOf below). A record family makes
// its types known to the registry with VekXmlRegisterType<T>() for each type.
// Records that write or read a document of their own (their own root tag, or
// the configuration file in the kVekXmlUtf8Strings mode) use
// VekXmlWriteDocument and VekXmlReadDocument; message records travel through
// the entry points of XmlSerialize.h. A message record whose copy takes its
// own class name instead of the source's defines that copy constructor itself.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "VekXml.h"
#include "VekXmlOwnedPtr.h"
#include "VekXmlReader.h"
#include "VekXmlRegistry.h"
#include "VekXmlText.h"
#include "VekXmlWriter.h"

// ---------------------------------------------------------------------------
// Enumerations. Next to each enumeration type (int32_t underlying type), an
// overload found by argument-dependent lookup gives its table:
//
//     enum PropertyType : int32_t { STRING = 0, NUMBER = 1 };
//     inline VekXmlEnumTable VekXmlEnumTableOf(PropertyType) {
//         static const VekXmlEnumRow rows[] = {{0, "STRING"}, {1, "NUMBER"}, {0, nullptr}};
//         return {"PropertyType", rows};
//     }
struct VekXmlEnumTable {
    const char* typeName;
    const VekXmlEnumRow* rows;  // ended by a row without a name
};

// ---------------------------------------------------------------------------
// The primitive kinds (VekXmlKinds.cpp). A read starts after the element's
// start tag and ends after its end tag; false fails the whole document.
void VekXmlWriteString(VekXmlContext& context, const char* tag, const std::string& value);
bool VekXmlReadString(VekXmlContext& context, const VekXmlStartTag& tag, std::string& value);
void VekXmlWriteUnsigned(VekXmlContext& context, const char* tag, uint32_t value);
bool VekXmlReadUnsigned32(VekXmlContext& context, const VekXmlStartTag& tag, uint32_t& value);
bool VekXmlReadUnsigned16(VekXmlContext& context, const VekXmlStartTag& tag, uint16_t& value);
bool VekXmlReadUnsigned8(VekXmlContext& context, const VekXmlStartTag& tag, uint8_t& value);
void VekXmlWriteSigned(VekXmlContext& context, const char* tag, int32_t value);
bool VekXmlReadSigned32(VekXmlContext& context, const VekXmlStartTag& tag, int32_t& value);
void VekXmlWriteDouble(VekXmlContext& context, const char* tag, double value);
bool VekXmlReadDouble(VekXmlContext& context, const VekXmlStartTag& tag, double& value);
void VekXmlWriteBool(VekXmlContext& context, const char* tag, bool value);
bool VekXmlReadBool(VekXmlContext& context, const VekXmlStartTag& tag, bool& value);
void VekXmlWriteEnum(VekXmlContext& context, const char* tag, const VekXmlEnumTable& table,
                     int32_t value);
bool VekXmlReadEnum(VekXmlContext& context, const VekXmlStartTag& tag, const VekXmlEnumTable& table,
                    int32_t& value);

// Reads the children of a record element (after its start tag, through its
// end tag), handing each child element to the record's members.
class VekXmlChildReader {
public:
    // Reads `child` (its start tag read) when a member takes it and sets
    // `taken`; otherwise leaves `taken` false and the child unread.
    virtual bool ReadChild(VekXmlContext& context, const VekXmlStartTag& child, bool& taken) = 0;

protected:
    ~VekXmlChildReader() = default;
};
// `messageName` is set for message records: their first child is the name.
bool VekXmlReadChildren(VekXmlContext& context, const VekXmlStartTag& open,
                        std::string* messageName, VekXmlChildReader& children);

// ---------------------------------------------------------------------------
// Kinds: one specialisation per member type, each with
//   static std::string TypeName();
//   static void Write(VekXmlContext&, const char* tag, const F& value);
//   static bool Read(VekXmlContext&, const VekXmlStartTag& tag, F& value);
//   static void Reset(F& value);
//   static constexpr bool kRepeated;  // every element with the tag goes to Read
template <class F, class Enable = void>
struct VekXmlKind;

template <class T, class = void>
struct VekXmlIsRecord : std::false_type {};
template <class T>
struct VekXmlIsRecord<T, std::void_t<decltype(T::kXmlTypeName)>> : std::true_type {};

template <class T, class = void>
struct VekXmlIsDerivedRecord : std::false_type {};
template <class T>
struct VekXmlIsDerivedRecord<T, std::void_t<typename T::VekXmlBaseRecord>>
    : VekXmlIsRecord<typename T::VekXmlBaseRecord> {};

template <class T, class = void>
struct VekXmlDeclaresTypeCheck : std::false_type {};
template <class T>
struct VekXmlDeclaresTypeCheck<T, std::void_t<decltype(T::kXmlChecksType)>>
    : std::bool_constant<T::kXmlChecksType> {};

template <class T, class = void>
struct VekXmlDeclaresResetOnRead : std::false_type {};
template <class T>
struct VekXmlDeclaresResetOnRead<T, std::void_t<decltype(T::kXmlResetsOnRead)>>
    : std::bool_constant<T::kXmlResetsOnRead> {};

template <class R>
struct VekXmlRecordTraits {
    static constexpr bool kMessage = std::is_base_of_v<VekXml, R>;
    static constexpr bool kVirtual = std::is_polymorphic_v<R>;
    static constexpr bool kChecksType = !kVirtual || VekXmlDeclaresTypeCheck<R>::value;
    static constexpr bool kDerived = VekXmlIsDerivedRecord<R>::value;
    static constexpr bool kWritesType = kMessage || kDerived;
};

template <class T>
int VekXmlTypeId();
template <class R>
void VekXmlWriteRecord(VekXmlContext& context, const char* tag, const R& record);
template <class R>
bool VekXmlReadRecord(VekXmlContext& context, const VekXmlStartTag& tag, R& record);
template <class R>
void VekXmlResetRecord(R& record);

// A primitive kind from its write and read functions.
template <class F, void (*WriteFn)(VekXmlContext&, const char*, F),
          bool (*ReadFn)(VekXmlContext&, const VekXmlStartTag&, F&)>
struct VekXmlPrimitiveKind {
    static constexpr bool kRepeated = false;
    static void Write(VekXmlContext& context, const char* tag, const F& value) {
        WriteFn(context, tag, value);
    }
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, F& value) {
        return ReadFn(context, tag, value);
    }
    static void Reset(F& value) { value = F(); }
};

template <>
struct VekXmlKind<std::string> {
    static constexpr bool kRepeated = false;
    static std::string TypeName() { return "xsd:string"; }
    static void Write(VekXmlContext& context, const char* tag, const std::string& value) {
        VekXmlWriteString(context, tag, value);
    }
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, std::string& value) {
        return VekXmlReadString(context, tag, value);
    }
    static void Reset(std::string& value) { value.clear(); }
};

inline void VekXmlWriteUnsigned16(VekXmlContext& c, const char* tag, uint16_t v) {
    VekXmlWriteUnsigned(c, tag, v);
}
inline void VekXmlWriteUnsigned8(VekXmlContext& c, const char* tag, uint8_t v) {
    VekXmlWriteUnsigned(c, tag, v);
}

template <>
struct VekXmlKind<uint32_t>
    : VekXmlPrimitiveKind<uint32_t, VekXmlWriteUnsigned, VekXmlReadUnsigned32> {
    static std::string TypeName() { return "xsd:unsignedInt"; }
};
template <>
struct VekXmlKind<uint16_t>
    : VekXmlPrimitiveKind<uint16_t, VekXmlWriteUnsigned16, VekXmlReadUnsigned16> {
    static std::string TypeName() { return "xsd:unsignedShort"; }
};
template <>
struct VekXmlKind<uint8_t>
    : VekXmlPrimitiveKind<uint8_t, VekXmlWriteUnsigned8, VekXmlReadUnsigned8> {
    static std::string TypeName() { return "xsd:unsignedByte"; }
};
template <>
struct VekXmlKind<int32_t> : VekXmlPrimitiveKind<int32_t, VekXmlWriteSigned, VekXmlReadSigned32> {
    static std::string TypeName() { return "xsd:int"; }
};
template <>
struct VekXmlKind<double> : VekXmlPrimitiveKind<double, VekXmlWriteDouble, VekXmlReadDouble> {
    static std::string TypeName() { return "xsd:double"; }
};
template <>
struct VekXmlKind<bool> : VekXmlPrimitiveKind<bool, VekXmlWriteBool, VekXmlReadBool> {
    static std::string TypeName() { return "xsd:boolean"; }
};

template <class E>
struct VekXmlKind<E, std::enable_if_t<std::is_enum_v<E>>> {
    static_assert(sizeof(E) == sizeof(int32_t) && std::is_signed_v<std::underlying_type_t<E>>,
                  "enumerations travel as signed 32-bit values");
    static constexpr bool kRepeated = false;
    static std::string TypeName() { return VekXmlEnumTableOf(E()).typeName; }
    static void Write(VekXmlContext& context, const char* tag, const E& value) {
        VekXmlWriteEnum(context, tag, VekXmlEnumTableOf(E()), static_cast<int32_t>(value));
    }
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, E& value) {
        int32_t number = static_cast<int32_t>(value);
        if (!VekXmlReadEnum(context, tag, VekXmlEnumTableOf(E()), number))
            return false;
        value = static_cast<E>(number);
        return true;
    }
    static void Reset(E& value) { value = static_cast<E>(0); }
};

template <class R>
struct VekXmlKind<R, std::enable_if_t<VekXmlIsRecord<R>::value>> {
    static constexpr bool kRepeated = false;
    static std::string TypeName() { return R::kXmlTypeName; }
    static void Write(VekXmlContext& context, const char* tag, const R& value) {
        VekXmlWriteRecord<R>(context, tag, value);
    }
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, R& value) {
        if constexpr (VekXmlDeclaresResetOnRead<R>::value)
            VekXmlResetRecord<R>(value);
        return VekXmlReadRecord<R>(context, tag, value);
    }
    static void Reset(R& value) { VekXmlResetRecord<R>(value); }
};

template <class I>
struct VekXmlKind<std::vector<I>> {
    static_assert(!std::is_same_v<I, bool>, "no sequence of truth values");
    static constexpr bool kRepeated = true;
    static std::string TypeName() { return "std::vector<" + VekXmlKind<I>::TypeName() + ">"; }
    static void Write(VekXmlContext& context, const char* tag, const std::vector<I>& value) {
        for (const I& item : value)
            VekXmlKind<I>::Write(context, tag, item);
    }
    // Each element appends one item, which starts from its reset values. The
    // sequence grows by doubling, and what each growth allocates is taken from
    // the read's budget before it happens.
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, std::vector<I>& value) {
        if (value.size() == value.capacity()) {
            const size_t grown = value.empty() ? 1 : 2 * value.size();
            if (!context.Allocate((grown - value.capacity()) * sizeof(I)))
                return false;
            value.reserve(grown);
        }
        I item{};
        VekXmlKind<I>::Reset(item);
        if (!VekXmlKind<I>::Read(context, tag, item))
            return false;
        value.push_back(std::move(item));
        return true;
    }
    static void Reset(std::vector<I>& value) { value.clear(); }
};

template <class T>
struct VekXmlKind<VekXmlOwnedPtr<T>> {
    static constexpr bool kRepeated = VekXmlKind<T>::kRepeated;
    static std::string TypeName() { return VekXmlKind<T>::TypeName() + "*"; }
    // Nothing when absent. A record is written as its own (most derived) type.
    static void Write(VekXmlContext& context, const char* tag, const VekXmlOwnedPtr<T>& value) {
        if (!value)
            return;
        if constexpr (std::is_base_of_v<VekXmlRecord, T>)
            value->soap_out(&context, tag, -1, nullptr);
        else
            VekXmlKind<T>::Write(context, tag, *value);
    }
    // An optional sequence is created at its first element; an optional
    // record is created, reset and read at its element.
    static bool Read(VekXmlContext& context, const VekXmlStartTag& tag, VekXmlOwnedPtr<T>& value) {
        if (!value || !kRepeated) {
            if (!context.Allocate(sizeof(T)))
                return false;
        }
        if constexpr (kRepeated) {
            if (!value)
                value.emplace();
            return VekXmlKind<T>::Read(context, tag, *value);
        } else {
            VekXmlOwnedPtr<T> fresh(new T());
            VekXmlKind<T>::Reset(*fresh);
            if (!VekXmlKind<T>::Read(context, tag, *fresh))
                return false;
            value = std::move(fresh);
            return true;
        }
    }
    static void Reset(VekXmlOwnedPtr<T>& value) { value.reset(); }
};

// ---------------------------------------------------------------------------
// Member tables.
template <class R>
class VekXmlMember {
public:
    // An InputElement is read like an Element and never written.
    enum class Role { Element, InputElement, Attribute, Internal };

    VekXmlMember(const char* tag, Role role, bool repeated)
        : _tag(tag), _role(role), _repeated(repeated) {}
    virtual ~VekXmlMember() = default;

    const char* Tag() const { return _tag; }
    Role GetRole() const { return _role; }
    bool Repeated() const { return _repeated; }

    virtual void Write(VekXmlContext& context, const R& record) const = 0;
    virtual bool Read(VekXmlContext& context, const VekXmlStartTag& tag, R& record) const = 0;
    virtual void Reset(R& record) const = 0;

private:
    const char* _tag;
    Role _role;
    bool _repeated;
};

template <class R, class F>
class VekXmlElementMember final : public VekXmlMember<R> {
public:
    VekXmlElementMember(const char* tag, F R::*field, std::optional<F> resetValue,
                        typename VekXmlMember<R>::Role role = VekXmlMember<R>::Role::Element)
        : VekXmlMember<R>(tag, role, VekXmlKind<F>::kRepeated),
          _field(field),
          _resetValue(std::move(resetValue)) {}

    void Write(VekXmlContext& context, const R& record) const override {
        VekXmlKind<F>::Write(context, this->Tag(), record.*_field);
    }
    bool Read(VekXmlContext& context, const VekXmlStartTag& tag, R& record) const override {
        return VekXmlKind<F>::Read(context, tag, record.*_field);
    }
    void Reset(R& record) const override {
        if (_resetValue)
            record.*_field = *_resetValue;
        else
            VekXmlKind<F>::Reset(record.*_field);
    }

private:
    F R::*_field;
    std::optional<F> _resetValue;
};

template <class R>
class VekXmlAttributeMember final : public VekXmlMember<R> {
public:
    VekXmlAttributeMember(const char* name, std::string R::*field)
        : VekXmlMember<R>(name, VekXmlMember<R>::Role::Attribute, false), _field(field) {}

    void Write(VekXmlContext& context, const R& record) const override {
        if (!(record.*_field).empty())
            context.Writer().Attribute(this->Tag(), record.*_field);
    }
    bool Read(VekXmlContext&, const VekXmlStartTag& tag, R& record) const override {
        for (const VekXmlAttribute& attribute : tag.attributes) {
            if (attribute.name == this->Tag()) {
                record.*_field = attribute.value;
                break;
            }
        }
        return true;
    }
    void Reset(R& record) const override { (record.*_field).clear(); }

private:
    std::string R::*_field;
};

template <class R, class F>
class VekXmlInternalMember final : public VekXmlMember<R> {
public:
    VekXmlInternalMember(F R::*field, F resetValue)
        : VekXmlMember<R>("", VekXmlMember<R>::Role::Internal, false),
          _field(field),
          _resetValue(std::move(resetValue)) {}

    void Write(VekXmlContext&, const R&) const override {}
    bool Read(VekXmlContext&, const VekXmlStartTag&, R&) const override { return true; }
    void Reset(R& record) const override { record.*_field = _resetValue; }

private:
    F R::*_field;
    F _resetValue;
};

template <class R>
class VekXmlMemberTable {
public:
    template <class F, class C>
    void Member(const char* tag, F C::*field) {
        static_assert(std::is_base_of_v<C, R>, "a member of the record or of its base");
        (void)VekXmlTypeId<F>();
        add(std::make_unique<VekXmlElementMember<R, F>>(tag, static_cast<F R::*>(field),
                                                        std::nullopt));
    }
    template <class F, class C, class V>
    void Member(const char* tag, F C::*field, const V& resetValue) {
        static_assert(std::is_base_of_v<C, R>, "a member of the record or of its base");
        (void)VekXmlTypeId<F>();
        add(std::make_unique<VekXmlElementMember<R, F>>(tag, static_cast<F R::*>(field),
                                                        std::optional<F>(F(resetValue))));
    }
    template <class F, class C>
    void InputOnly(const char* tag, F C::*field) {
        static_assert(std::is_base_of_v<C, R>, "a member of the record or of its base");
        (void)VekXmlTypeId<F>();
        add(std::make_unique<VekXmlElementMember<R, F>>(tag, static_cast<F R::*>(field),
                                                        std::nullopt,
                                                        VekXmlMember<R>::Role::InputElement));
    }
    template <class C>
    void Attribute(const char* name, std::string C::*field) {
        static_assert(std::is_base_of_v<C, R>, "a member of the record or of its base");
        add(std::make_unique<VekXmlAttributeMember<R>>(name, static_cast<std::string R::*>(field)));
    }
    template <class F, class C>
    void Internal(F C::*field) {
        Internal(field, F());
    }
    template <class F, class C, class V>
    void Internal(F C::*field, const V& resetValue) {
        static_assert(std::is_base_of_v<C, R>, "a member of the record or of its base");
        add(std::make_unique<VekXmlInternalMember<R, F>>(static_cast<F R::*>(field),
                                                         F(resetValue)));
    }

    const std::vector<std::unique_ptr<VekXmlMember<R>>>& Members() const { return _members; }

private:
    void add(std::unique_ptr<VekXmlMember<R>> member) { _members.push_back(std::move(member)); }

    std::vector<std::unique_ptr<VekXmlMember<R>>> _members;
};

constexpr bool VekXmlSameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The table of a record type, built once from R::XmlMembers.
template <class R>
const VekXmlMemberTable<R>& VekXmlTableOf() {
    static const VekXmlMemberTable<R> table = [] {
        if constexpr (VekXmlRecordTraits<R>::kDerived) {
            static_assert(!VekXmlSameText(R::kXmlTypeName, R::VekXmlBaseRecord::kXmlTypeName),
                          "a derived record names its own type");
        }
        VekXmlMemberTable<R> built;
        R::XmlMembers(built);
        return built;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// Record operations, derived from the table.
template <class R>
void VekXmlWriteRecord(VekXmlContext& context, const char* tag, const R& record) {
    using Member = VekXmlMember<R>;
    const auto& members = VekXmlTableOf<R>().Members();
    VekXmlWriter& writer = context.Writer();
    writer.BeginElement(tag);
    if constexpr (VekXmlRecordTraits<R>::kWritesType)
        writer.TypeAttribute(R::kXmlTypeName);
    for (const auto& member : members) {
        if (member->GetRole() == Member::Role::Attribute)
            member->Write(context, record);
    }
    writer.EndStartTag();
    if constexpr (VekXmlRecordTraits<R>::kMessage)
        VekXmlWriteString(context, "xml-message-name", record.xmlMessageName);
    for (const auto& member : members) {
        if (member->GetRole() == Member::Role::Element)
            member->Write(context, record);
    }
    writer.EndElement(tag);
}

template <class R>
class VekXmlRecordChildReader final : public VekXmlChildReader {
public:
    explicit VekXmlRecordChildReader(R& record)
        : _record(record), _members(VekXmlTableOf<R>().Members()), _seen(_members.size(), false) {}

    // The first member with the child's tag takes it; a single-valued member
    // only its first element.
    bool ReadChild(VekXmlContext& context, const VekXmlStartTag& child, bool& taken) override {
        const char* name = child.LocalName();
        for (size_t i = 0; i < _members.size(); ++i) {
            const VekXmlMember<R>& member = *_members[i];
            const auto role = member.GetRole();
            if ((role != VekXmlMember<R>::Role::Element &&
                 role != VekXmlMember<R>::Role::InputElement) ||
                std::strcmp(member.Tag(), name) != 0)
                continue;
            if (_seen[i] && !member.Repeated())
                return true;
            _seen[i] = true;
            taken = true;
            return member.Read(context, child, _record);
        }
        return true;
    }

private:
    R& _record;
    const std::vector<std::unique_ptr<VekXmlMember<R>>>& _members;
    std::vector<bool> _seen;
};

template <class R>
bool VekXmlReadRecord(VekXmlContext& context, const VekXmlStartTag& tag, R& record) {
    if constexpr (VekXmlRecordTraits<R>::kChecksType) {
        if (!VekXmlReader::XsiTypeMatches(tag, R::kXmlTypeName))
            return false;
    }
    for (const auto& member : VekXmlTableOf<R>().Members()) {
        if (member->GetRole() == VekXmlMember<R>::Role::Attribute)
            member->Read(context, tag, record);
    }
    VekXmlRecordChildReader<R> children(record);
    std::string* messageName = nullptr;
    if constexpr (VekXmlRecordTraits<R>::kMessage)
        messageName = &record.xmlMessageName;
    return VekXmlReadChildren(context, tag, messageName, children);
}

template <class R>
void VekXmlResetRecord(R& record) {
    for (const auto& member : VekXmlTableOf<R>().Members())
        member->Reset(record);
    if constexpr (VekXmlRecordTraits<R>::kMessage)
        record.xmlMessageName.clear();
}

// ---------------------------------------------------------------------------
// Registry identifiers: a type is registered on its first use.
template <class T>
VekXmlTypeInfo VekXmlMakeTypeInfo() {
    VekXmlTypeInfo info;
    info.name = VekXmlKind<T>::TypeName();
    info.create = []() -> void* {
        return new T();
    };
    info.destroy = [](void* value) {
        delete static_cast<T*>(value);
    };
    info.reset = [](void* value) {
        VekXmlKind<T>::Reset(*static_cast<T*>(value));
    };
    info.copy = [](void* target, const void* source) {
        *static_cast<T*>(target) = *static_cast<const T*>(source);
    };
    info.write = [](VekXmlContext& context, const char* tag, const void* value) {
        VekXmlKind<T>::Write(context, tag, *static_cast<const T*>(value));
    };
    info.read = [](VekXmlContext& context, const VekXmlStartTag& tag, void* value) {
        return VekXmlKind<T>::Read(context, tag, *static_cast<T*>(value));
    };
    if constexpr (std::is_base_of_v<VekXmlRecord, T>) {
        info.cloneRecord = [](const VekXmlRecord& record) -> VekXmlRecord* {
            return new T(static_cast<const T&>(record));
        };
    }
    return info;
}

template <class T>
struct VekXmlItemType {
    using type = void;
};
template <class I>
struct VekXmlItemType<std::vector<I>> {
    using type = I;
};
template <class T>
struct VekXmlItemType<VekXmlOwnedPtr<T>> {
    using type = T;
};

// The identifier of T; a sequence or optional member registers its item type too.
template <class T>
int VekXmlTypeId() {
    static const int id = [] {
        using Item = typename VekXmlItemType<T>::type;
        if constexpr (!std::is_void_v<Item>)
            (void)VekXmlTypeId<Item>();
        return VekXmlRegistry::Instance().Register(VekXmlMakeTypeInfo<T>());
    }();
    return id;
}

// Registers a type and the types of its members (records: their table), so
// that the registry finds it by name. Record families call it for each of
// their types.
template <class T>
void VekXmlRegisterType() {
    (void)VekXmlTypeId<T>();
    if constexpr (VekXmlIsRecord<T>::value)
        (void)VekXmlTableOf<T>();
}

// ---------------------------------------------------------------------------
// Documents. Writing: the declaration, then the record as the root element
// `rootTag`; false, with nothing written, when `rootTag` is not a name
// (VekXmlWriter::AcceptsRootTag). Reading: the root element must be `rootTag`
// (any prefix); what follows it is ignored.
template <class R>
bool VekXmlWriteDocument(const R& record, const char* rootTag, std::string& out, unsigned mode) {
    if (!VekXmlWriter::AcceptsRootTag(rootTag))
        return false;
    VekXmlContext context(out, mode);
    VekXmlKind<R>::Write(context, rootTag, record);
    return true;
}

template <class R>
bool VekXmlGetRoot(VekXmlContext& context, const char* rootTag, R& record) {
    VekXmlStartTag tag;
    if (!context.Reader().ReadRootStartTag(tag) || std::strcmp(tag.LocalName(), rootTag) != 0)
        return false;
    return VekXmlKind<R>::Read(context, tag, record);
}

template <class R>
bool VekXmlReadDocument(const char* data, size_t length, const char* rootTag, R& record,
                        unsigned mode) {
    VekXmlContext context(data, length, mode);
    return VekXmlGetRoot(context, rootTag, record);
}

// Reads the next element, which must have `tag` (any prefix), into `record`.
template <class R>
bool VekXmlInElement(VekXmlContext& context, const char* tag, R& record) {
    VekXmlReader& reader = context.Reader();
    const size_t start = reader.Position();
    VekXmlStartTag open;
    if (reader.SkipToContent() != VekXmlReader::Next::StartTag || !reader.ReadStartTag(open) ||
        (tag != nullptr && std::strcmp(open.LocalName(), tag) != 0)) {
        reader.Restore(start);
        return false;
    }
    return VekXmlKind<R>::Read(context, open, record);
}

// ---------------------------------------------------------------------------
// The virtual operations of a record type, from its table. Plain records
// derive from VekXmlBound<Self>, message records from VekXmlBound<Self, VekXml>,
// derived records from VekXmlBound<Self, BaseRecord>.
template <class Self, class Base = VekXmlRecord>
class VekXmlBound : public Base {
public:
    using Base::Base;
    using VekXmlBaseRecord = Base;

    int soap_type() const override { return VekXmlTypeId<Self>(); }
    void soap_default(VekXmlContext*) override { VekXmlResetRecord<Self>(self()); }
    int soap_put(VekXmlContext* context, const char* tag, const char*) const override {
        if (!VekXmlWriter::AcceptsRootTag(tag))
            return kVekXmlTagRefused;
        VekXmlWriteRecord<Self>(*context, tag, self());
        return 0;
    }
    int soap_out(VekXmlContext* context, const char* tag, int, const char*) const override {
        VekXmlWriteRecord<Self>(*context, tag, self());
        return 0;
    }
    void* soap_get(VekXmlContext* context, const char* tag, const char*) override {
        return VekXmlGetRoot<Self>(*context, tag, self()) ? &self() : nullptr;
    }
    void* soap_in(VekXmlContext* context, const char* tag, const char*) override {
        return VekXmlInElement<Self>(*context, tag, self()) ? &self() : nullptr;
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
};

// Value-to-text and text-to-value of an enumeration, by its table.
template <class E>
const char* VekXmlEnumToText(E value, char* buffer) {
    return VekXmlFormatEnum(VekXmlEnumTableOf(E()).rows, static_cast<int32_t>(value), buffer);
}
template <class E>
bool VekXmlEnumFromText(const std::string& text, E& value) {
    int32_t number;
    if (!VekXmlParseEnum(VekXmlEnumTableOf(E()).rows, text, number))
        return false;
    value = static_cast<E>(number);
    return true;
}
