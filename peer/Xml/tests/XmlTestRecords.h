#pragma once
// Record types for the binding's tests: together they hold every member kind
// and every record shape that the real record families use.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"

enum TestColour : int32_t { TEST_RED = 0, TEST_GREEN = 1, TEST_BLUE = 2 };
inline VekXmlEnumTable VekXmlEnumTableOf(TestColour) {
    static const VekXmlEnumRow rows[] = {{0, "RED"}, {1, "GREEN"}, {2, "BLUE"}, {0, nullptr}};
    return {"TestColour", rows};
}

// Rows whose names are numbers: the first row holding a value decides its text.
enum TestUsage : int32_t {};
inline VekXmlEnumTable VekXmlEnumTableOf(TestUsage) {
    static const VekXmlEnumRow rows[] = {{0, "USAGE-NONE"}, {1, "USAGE-ONE"}, {2, "2"},
                                         {2, "USAGE-TWO"},  {5, "5"},         {0, nullptr}};
    return {"TestUsage", rows};
}

// An entry record: no virtual operations, checks xsi:type on input.
struct TestEntry {
    static constexpr const char* kXmlTypeName = "TestEntry";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Title", &TestEntry::Title);
        t.Member("Count", &TestEntry::Count);
    }
    std::string Title;
    uint32_t Count = 0;
};

// A plain record.
class TestPoint : public VekXmlBound<TestPoint> {
public:
    static constexpr const char* kXmlTypeName = "TestPoint";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("x", &TestPoint::x);
        t.Member("y", &TestPoint::y);
    }
    TestPoint() = default;
    TestPoint(int32_t px, int32_t py) : x(px), y(py) {}
    int32_t x = 0;
    int32_t y = 0;
};

// A plain record with a derived record.
class TestBase : public VekXmlBound<TestBase> {
public:
    static constexpr const char* kXmlTypeName = "TestBase";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("label", &TestBase::label);
    }
    std::string label;
};

class TestDerived : public VekXmlBound<TestDerived, TestBase> {
public:
    static constexpr const char* kXmlTypeName = "TestDerived";
    template <class Table>
    static void XmlMembers(Table& t) {
        TestBase::XmlMembers(t);
        t.Member("extra", &TestDerived::extra);
    }
    uint32_t extra = 0;
};

// A message record nested in other records; its constructor values differ
// from its reset values.
class TestPart : public VekXmlBound<TestPart, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "TestPart";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("channels", &TestPart::channels);
        t.Member("kind", &TestPart::kind);
        t.Internal(&TestPart::artData);
    }
    TestPart() : VekXmlBound("TestPart") {}
    uint16_t channels = 2;
    uint8_t kind = 2;
    std::string artData;  // kept with the record, never in a document
};

// A message record with one member of every kind.
class TestMessage : public VekXmlBound<TestMessage, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "TestMessage";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Attribute("Owner", &TestMessage::Owner);
        t.Attribute("Place", &TestMessage::Place);
        t.Member("text", &TestMessage::text);
        t.Member("count", &TestMessage::count);
        t.Member("delta", &TestMessage::delta);
        t.Member("small", &TestMessage::small);
        t.Member("tiny", &TestMessage::tiny);
        t.Member("ratio", &TestMessage::ratio);
        t.Member("flag", &TestMessage::flag);
        t.Member("colour", &TestMessage::colour);
        t.Member("usage", &TestMessage::usage);
        t.Member("mediaTypes", &TestMessage::mediaTypes, 1u);
        t.Member("point", &TestMessage::point);
        t.Member("part", &TestMessage::part);
        t.Member("names", &TestMessage::names);
        t.Member("numbers", &TestMessage::numbers);
        t.Member("points", &TestMessage::points);
        t.Member("parts", &TestMessage::parts);
        t.Member("optionalPart", &TestMessage::optionalPart);
        t.Member("base", &TestMessage::base);
        t.Member("entries", &TestMessage::entries);
        t.Internal(&TestMessage::cache);
    }
    TestMessage() : VekXmlBound("TestMessage") {}

    std::string Owner;
    std::string Place;
    std::string text;
    uint32_t count = 0;
    int32_t delta = 0;
    uint16_t small = 0;
    uint8_t tiny = 0;
    double ratio = 0;
    bool flag = false;
    TestColour colour = TEST_RED;
    TestUsage usage = TestUsage(0);
    uint32_t mediaTypes = 1;
    TestPoint point;
    TestPart part;
    std::vector<std::string> names;
    VekXmlOwnedPtr<std::vector<uint32_t>> numbers;
    std::vector<TestPoint> points;
    VekXmlOwnedPtr<std::vector<TestPart>> parts;
    VekXmlOwnedPtr<TestPart> optionalPart;
    VekXmlOwnedPtr<TestBase> base;
    VekXmlOwnedPtr<std::vector<TestEntry>> entries;
    std::string cache;
};

// The document of a record, written as the entry points write it.
template <class R>
std::string TestDocument(const R& record, const char* rootTag, unsigned mode = 0) {
    std::string out;
    VekXmlWriteDocument(record, rootTag, out, mode);
    return out;
}

constexpr const char* kTestDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
