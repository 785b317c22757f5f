// File transfer requests and the response: how a profile fills a request,
// the profile part rules, constructor values that survive a read, and the
// order in which the serving side tries the readers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ExpectAssertion.h"
#include "XRequests.h"
#include "XmlMediaTestSupport.h"

namespace {

using xmltest::Children;
using xmltest::Deserialize;
using xmltest::Document;
using xmltest::ErrorMessages;
using xmltest::Message;
using xmltest::Part;

// Both texts are compared whole in PartAccessors, each as the second of two traces, so a change of
// wording in the accessors has to be made here too. The constant MusicProfile expects kSerious,
// while the constant PhotoProfile expects kSetFirst like the accessors that can create a part.
constexpr const char kSetFirst[] = "Potential coding error, SetMediaType() must be called first";
constexpr const char kSerious[] = "SERIOUS ERROR. SetMediaType() must be called first";
// Plaintext encrypts and decrypts with this one key, so the expected results don't depend on its
// value, only on both sides using the same one.
constexpr const char kHexKey[] = "0f0e0d0c0b0a09080706050403020100";

// Later tests look for these values again, "iTunes/" and 160 above all, so change them together.
// The threshold 320 and the requested rate 160 differ, so a mix-up of the two shows. Members not
// set here, such as albumArtOnly, keep their constructor values.
XMusicProfile SampleMusicProfile() {
    XMusicProfile profile;
    profile.profileName = "iTunes/";
    profile.playerName = "iTunes";
    profile.fileFormatsSupported = {FILETYPE_MP3, FILETYPE_M4A};
    profile.bitRateThreshold = 320;
    profile.requestedBitRate = 160;
    profile.maxAlbumArtSize = 256;
    return profile;
}

// What the requesting side sends, as the serving side decrypts it.
template <class T>
std::string Plaintext(T& message) {
    // Only the encryption is undone: the bytes are still the compressed message, so a Deserialize
    // of them goes through the inflater as well as the reader.
    return xmltest::ReceivedPlaintext(message, kHexKey);
}

// For 5 | XRequestThumbnailImage the music, photo and video profiles strip the bit and leave
// fileId 5; music turns it into albumArtOnly and video into requestThumbnail. The base profile
// adds no part and leaves the id as it came, bit included.
TEST(XRequestFileWithProfile, ProfilesFillARequestAndTakeBit30) {
    const XMusicProfile music = SampleMusicProfile();
    XPhotoProfile photo;
    photo.maxWidth = 640;
    XVideoProfile video;
    video.videoCodec = "h264";
    const XProfile base;
    struct Case {
        const char* what;
        // A reference to the base class, so one loop drives all the profile classes and the call
        // is resolved by the real class of the object. The profiles are declared before the table
        // because its rows refer to them.
        const XProfile& profile;
        uint32_t fileId;
        XProfileType type;
        uint32_t fileIdAfter;
        bool flag;  // albumArtOnly or requestThumbnail
    } const cases[] = {
        {"music, album art", music, 5 | XRequestThumbnailImage, XPROFILE_TYPE_MUSIC, 5, true},
        {"music", music, 5, XPROFILE_TYPE_MUSIC, 5, false},
        {"photo, thumbnail", photo, 5 | XRequestThumbnailImage, XPROFILE_TYPE_PHOTO, 5, false},
        {"photo", photo, 5, XPROFILE_TYPE_PHOTO, 5, false},
        {"video, thumbnail", video, 5 | XRequestThumbnailImage, XPROFILE_TYPE_VIDEO, 5, true},
        {"video", video, 5, XPROFILE_TYPE_VIDEO, 5, false},
        {"base: served raw, unchanged", base, 5 | XRequestThumbnailImage, XPROFILE_TYPE_BASE,
         5 | XRequestThumbnailImage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments are request id, file id, offset in seconds and offset in bytes. All are
        // different, so two of them swapped in the constructor or changed by the profile would
        // show below.
        XRequestFileWithProfile request(77, c.fileId, 12, 4096);
        c.profile.InitialiseRequestFileWithProfile(request);
        EXPECT_EQ(request.GetProfileType(), c.type);
        EXPECT_EQ(request.fileId, c.fileIdAfter);
        EXPECT_EQ(request.requestId, 77u);
        EXPECT_EQ(request.offsetInSeconds, 12u);
        EXPECT_EQ(request.offsetInBytes, 4096u);
        // Which part may be dereferenced depends on the type, since the other parts are absent
        // from the request.
        switch (c.type) {
            case XPROFILE_TYPE_MUSIC:
                EXPECT_EQ(request.profile->albumArtOnly, c.flag);
                EXPECT_EQ(request.profile->requestedBitRate, 160u);
                EXPECT_EQ(request.profile->fileFormatsSupported, music.fileFormatsSupported);
                break;
            // Photo rows don't use c.flag; for them the stripped bit shows only in fileIdAfter, 5
            // in both rows. The image size is the constructor's large one, because
            // SampleMusicProfile's counterpart here sets nothing but maxWidth.
            case XPROFILE_TYPE_PHOTO:
                EXPECT_EQ(request.photo->maxWidth, 640u);
                EXPECT_EQ(request.photo->imageSize, XPHOTO_LARGE_IMAGE);
                break;
            case XPROFILE_TYPE_VIDEO:
                EXPECT_EQ(request.video->requestThumbnail, c.flag);
                EXPECT_EQ(request.video->videoCodec, "h264");
                break;
            // A plain XProfile leaves the request without any part, which is how a request for the
            // raw file is told from one that needs a profile.
            default:
                EXPECT_FALSE(request.profile || request.photo || request.video);
        }
    }
    // The album art row runs before the plain music row on the same object. Had the flag been set
    // on the profile instead of the request's copy, the second row would have read true where it
    // expects false.
    EXPECT_FALSE(music.albumArtOnly) << "the profile itself is not changed";
}

// SetProfileType creates a part only in a request that has none, and returns false otherwise, even
// for the type already present. A value with no part of its own, such as 0 or 7, returns true and
// creates nothing. With two parts GetProfileType can't choose: it reports the base type and
// records an assertion.
TEST(XRequestFileWithProfile, ProfileTypes) {
    struct Case {
        const char* what;
        std::function<void(XRequestFileWithProfile&)> setup;
        // An int rather than the enumeration, so that a row can hold -1 for "no call" and 7, which
        // names no profile.
        int setType;  // -1: no SetProfileType call
        bool setResult;
        XProfileType typeAfter;
        size_t assertions;  // "false" records of GetProfileType
    };
    // The parts are emplaced directly because SetProfileType would refuse the second one; this is
    // the way to reach the state with two parts.
    const auto twoParts = [](XRequestFileWithProfile& r) {
        r.profile.emplace();
        r.photo.emplace();
    };
    const std::vector<Case> cases = {
        {"no part", nullptr, -1, false, XPROFILE_TYPE_BASE, 0},
        {"music on an empty request", nullptr, 1, true, XPROFILE_TYPE_MUSIC, 0},
        {"photo on an empty request", nullptr, 2, true, XPROFILE_TYPE_PHOTO, 0},
        {"video on an empty request", nullptr, 3, true, XPROFILE_TYPE_VIDEO, 0},
        {"0 creates nothing", nullptr, 0, true, XPROFILE_TYPE_BASE, 0},
        {"7 creates nothing", nullptr, 7, true, XPROFILE_TYPE_BASE, 0},
        {"photo on a music request", [](XRequestFileWithProfile& r) { r.SetProfileType(XPROFILE_TYPE_MUSIC); },
         2, false, XPROFILE_TYPE_MUSIC, 0},
        {"music on a music request", [](XRequestFileWithProfile& r) { r.SetProfileType(XPROFILE_TYPE_MUSIC); },
         1, false, XPROFILE_TYPE_MUSIC, 0},
        {"two parts", twoParts, -1, false, XPROFILE_TYPE_BASE, 1},
        {"anything on two parts", twoParts, 3, false, XPROFILE_TYPE_BASE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XRequestFileWithProfile request;
        if (c.setup)
            c.setup(request);
        // Taken before the call so that the same address afterwards proves the part was neither
        // replaced nor rebuilt. It is null when setup made no music part, and the comparison is
        // then skipped.
        const XMusicProfile* music = request.profile.get();
        if (c.setType >= 0) {
            EXPECT_EQ(request.SetProfileType(static_cast<XProfileType>(c.setType)), c.setResult);
        }
        // Constructed after SetProfileType, so that GetProfileType is the one call between it and
        // Seen().
        ExpectAssertion several("<false>");
        EXPECT_EQ(request.GetProfileType(), c.typeAfter);
        EXPECT_EQ(several.Seen(), c.assertions);
        if (music != nullptr) {
            EXPECT_EQ(request.profile.get(), music) << "a present part stays";
        }
    }
    XRequestFileWithProfile request;
    // A part made by SetProfileType has its constructor values, here the large image size. A part
    // made while reading a document starts from 0 instead, as DocumentsAndPartsReadFromResetValues
    // shows.
    request.SetProfileType(XPROFILE_TYPE_PHOTO);
    EXPECT_EQ(request.photo->imageSize, XPHOTO_LARGE_IMAGE) << "a default-constructed part";
    // Without the reset the photo part would still be there, and the SetProfileType for video
    // below would return false.
    request.ResetProfileType();
    EXPECT_EQ(request.GetProfileType(), XPROFILE_TYPE_BASE);
    EXPECT_TRUE(request.SetProfileType(XPROFILE_TYPE_VIDEO));
    EXPECT_EQ(request.video->audioSampleRate, 44100u);
}

// The accessors that can change the request create a missing part and return it, after an
// assertion and an error text. The constant ones can't create anything: they leave the same kind
// of traces and return null, so their callers must be ready for that.
TEST(XRequestFileWithProfile, PartAccessors) {
    struct Case {
        const char* what;
        std::function<bool(XRequestFileWithProfile&)> call;  // true when a part came back
        bool returnsPart;
        std::vector<std::string> traces;
    };
    // The const reference selects the constant overloads. The return type has to be written out: a
    // lambda without it would return a copy of the request instead of the request itself.
    const auto constRequest = [](XRequestFileWithProfile& r) -> const XRequestFileWithProfile& {
        return r;
    };
    const std::vector<Case> cases = {
        {"MusicProfile", [](XRequestFileWithProfile& r) { return r.MusicProfile() == r.profile.get(); },
         true, {"Assertion failure <profile>", kSetFirst}},
        {"PhotoProfile", [](XRequestFileWithProfile& r) { return r.PhotoProfile() == r.photo.get(); },
         true, {"Assertion failure <photo>", kSetFirst}},
        {"VideoProfile", [](XRequestFileWithProfile& r) { return r.VideoProfile() == r.video.get(); },
         true, {"Assertion failure <video>", kSetFirst}},
        {"constant MusicProfile",
         [&](XRequestFileWithProfile& r) { return constRequest(r).MusicProfile() != nullptr; }, false,
         {"Assertion failure <profile>", kSerious}},
        {"constant PhotoProfile",
         [&](XRequestFileWithProfile& r) { return constRequest(r).PhotoProfile() != nullptr; }, false,
         {"Assertion failure <photo>", kSetFirst}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XRequestFileWithProfile request;
        // The pattern stops before the member's name, so the one text fits the profile, photo and
        // video rows.
        ExpectAssertion missing("Assertion failure <");
        TraceCapture capture;
        EXPECT_EQ(c.call(request), c.returnsPart);
        // The whole list is compared, so the order counts: first the assertion naming the member,
        // then the text that tells the caller what to do. A further level-3 message would fail the
        // row as well.
        EXPECT_EQ(ErrorMessages(capture), c.traces) << capture.Dump();
    }
    // A present part comes back without a trace; creating one does not look at the others.
    XRequestFileWithProfile request;
    request.SetProfileType(XPROFILE_TYPE_PHOTO);
    {
        // The block gives this capture a scope of its own, so it holds nothing but the traces of
        // the one PhotoProfile call.
        TraceCapture capture;
        EXPECT_EQ(request.PhotoProfile(), request.photo.get());
        EXPECT_TRUE(ErrorMessages(capture).empty());
    }
    // Unlike SetProfileType, which would return false here, MusicProfile adds its part beside the
    // photo part. The request then holds two, and GetProfileType falls back to the base type with
    // an assertion.
    ExpectAssertion missing("<profile>");
    request.MusicProfile();
    EXPECT_TRUE(request.profile && request.photo);
    ExpectAssertion several("<false>");
    EXPECT_EQ(request.GetProfileType(), XPROFILE_TYPE_BASE);
}

// Copying goes by GetProfileType: the part it reports is duplicated into a new object. If it
// reports the base type, no part is copied, even when the source holds two. The message name isn't
// taken over; a copy is named after its class.
TEST(XRequestFileWithProfile, CopiesCarryOnlyTheReportedPart) {
    XRequestFileWithProfile source(1, 2, 3, 4);
    SampleMusicProfile().InitialiseRequestFileWithProfile(source);
    // Renamed so that a copied name would be seen; both the copy and the assigned request must
    // still answer with the class name.
    source.xmlMessageName = "Renamed";
    const XRequestFileWithProfile copy(source);
    EXPECT_STREQ(copy.getName(), "XRequestFileWithProfile");
    ASSERT_EQ(copy.GetProfileType(), XPROFILE_TYPE_MUSIC);
    EXPECT_NE(copy.profile.get(), source.profile.get());
    EXPECT_EQ(copy.profile->profileName, "iTunes/");
    EXPECT_EQ(copy.requestId, 1u);
    EXPECT_EQ(copy.offsetInBytes, 4u);

    XRequestFileWithProfile assigned;
    // The target starts with a part of another kind. Had assignment merely added the source's
    // music part, the target would hold two and report the base type.
    assigned.SetProfileType(XPROFILE_TYPE_VIDEO);
    assigned = source;
    EXPECT_STREQ(assigned.getName(), "XRequestFileWithProfile");
    EXPECT_EQ(assigned.GetProfileType(), XPROFILE_TYPE_MUSIC) << "the target's own part is gone";
    // Changing the source after the assignment shows that the target owns a part of its own rather
    // than sharing the source's.
    source.profile->profileName = "changed";
    EXPECT_EQ(assigned.profile->profileName, "iTunes/");

    // With music and photo both present the source reports the base type, so neither part goes
    // along. Each of the two copies below asks for the type once, which makes the 2 assertions
    // expected at the end.
    source.photo.emplace();
    ExpectAssertion several("<false>");
    const XRequestFileWithProfile fromTwo(source);
    EXPECT_FALSE(fromTwo.profile || fromTwo.photo || fromTwo.video);
    // The target still holds music from the earlier assignment, so this also shows that an
    // assignment without a reported part clears the old one.
    assigned = source;
    EXPECT_FALSE(assigned.profile || assigned.photo || assigned.video);
    EXPECT_EQ(several.Seen(), 2u);
}

TEST(XRequestFileWithProfile, DocumentsAndPartsReadFromResetValues) {
    XRequestFileWithProfile bare(9, 8, 0, 0);
    // The expected text is the whole document, so it also shows that absent parts write no
    // element, not even an empty one.
    const std::string bareDocument = Document(bare);
    EXPECT_EQ(bareDocument, Message("XRequestFileWithProfile",
                                    Children({{"requestId", "9"},
                                              {"fileId", "8"},
                                              {"offsetInSeconds", "0"},
                                              {"offsetInBytes", "0"}})));

    XRequestFileWithProfile request(9, 8, 0, 0);
    SampleMusicProfile().InitialiseRequestFileWithProfile(request);
    // A profile is nested with its type attribute and begins with isDefault, without the
    // xml-message-name child that nested message records have.
    EXPECT_NE(Document(request).find(
                  "<offsetInBytes>0</offsetInBytes><profile xsi:type=\"XMusicProfile\">"
                  "<isDefault>false</isDefault><profileName>iTunes/</profileName>"),
              std::string::npos);
    std::unique_ptr<XRequestFileWithProfile> read =
        Deserialize<XRequestFileWithProfile>(Plaintext(request));
    ASSERT_TRUE(read);
    // Comparing the two documents compares every member that is written, without naming each one
    // here.
    EXPECT_EQ(Document(*read), Document(request));

    // The tag alone decides which part is created; the element needs no type attribute. The other
    // parts stay absent, so the type is reported as photo.
    read = Deserialize<XRequestFileWithProfile>(
        Message("XRequestFileWithProfile", "<photo><maxWidth>800</maxWidth></photo>"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->GetProfileType(), XPROFILE_TYPE_PHOTO);
    EXPECT_EQ(read->photo->imageSize, XPHOTO_SMALL_IMAGE) << "a part read starts from 0";
    EXPECT_EQ(read->photo->maxWidth, 800u);
    read = Deserialize<XRequestFileWithProfile>(
        Message("XRequestFileWithProfile", "<video><videoCodec>vp8</videoCodec></video>"));
    ASSERT_TRUE(read);
    // The same member is 44100 in a part made by SetProfileType. A sender who relies on the
    // default must therefore have it written out, since the reader doesn't put it back.
    EXPECT_EQ(read->video->audioSampleRate, 0u);
    EXPECT_EQ(read->video->videoCodec, "vp8");
}

// The record at the root is constructed and then read into, so a member the document lacks keeps
// its constructor value: mediaTypes stays 1 and error stays UNKNOWN. A call of soap_default would
// wipe both to 0.
TEST(XRequests, ConstructorValuesSurviveDocumentsThatLackThem) {
    const XRequestDatabase fresh;
    EXPECT_EQ(fresh.mediaTypes, 1u);
    std::unique_ptr<XRequestDatabase> database =
        Deserialize<XRequestDatabase>(Message("XRequestDatabase", "<fromRevision>7</fromRevision>"));
    ASSERT_TRUE(database);
    EXPECT_EQ(database->mediaTypes, 1u);
    EXPECT_EQ(database->fromRevision, 7u);
    // Three different values, with mediaTypes 3 instead of the constructor's 1, show that each
    // argument lands in its own member and that a value in the document wins over the default.
    XRequestDatabase asked(10, 4, 3);
    database = Deserialize<XRequestDatabase>(Plaintext(asked));
    ASSERT_TRUE(database);
    EXPECT_EQ(database->fromRevision, 10u);
    EXPECT_EQ(database->revisionAtFirstDelta, 4u);
    EXPECT_EQ(database->mediaTypes, 3u);

    // An answer that omits its error reads as UNKNOWN, which is 1000, and not as OK, which is 0,
    // so a missing result isn't mistaken for success.
    EXPECT_EQ(XResponseFile().error, XRESPONSE_FILE_ERROR_UNKNOWN);
    std::unique_ptr<XResponseFile> response =
        Deserialize<XResponseFile>(Message("XResponseFile", "<requestId>3</requestId>"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error, 1000);
    EXPECT_EQ(response->requestId, 3u);

    // These calls come last because they overwrite what the checks above rely on.
    database->soap_default(nullptr);
    EXPECT_EQ(database->mediaTypes, 0u) << "reset values are all 0";
    response->soap_default(nullptr);
    EXPECT_EQ(response->error, XRESPONSE_FILE_ERROR_OK);
}

// Each reader accepts a message whose root is its own record and refuses the other two, so trying
// them one after another finds the right one.
TEST(XRequests, ServingSideTriesTheReadersInOrder) {
    XRequestDatabase database(1, 0, 1);
    // The raw request is passed through Serialize alone, while the other two go through Plaintext
    // and so through encryption and back.
    XRequestFile raw;
    raw.fileId = 5;
    XRequestFileWithProfile withProfile(1, 5, 0, 0);
    SampleMusicProfile().InitialiseRequestFileWithProfile(withProfile);
    struct Case {
        const char* what;
        std::string bytes;
        int acceptedBy;  // 0 database, 1 raw file, 2 file with profile
    } const cases[] = {
        {"catalogue request", Plaintext(database), 0},
        {"raw file request", xmltest::Serialize(raw, true), 1},
        {"file request with profile", Plaintext(withProfile), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three readers run on every message, so a row checks two refusals besides the one
        // acceptance.
        EXPECT_EQ(Deserialize<XRequestDatabase>(c.bytes) != nullptr, c.acceptedBy == 0);
        EXPECT_EQ(Deserialize<XRequestFile>(c.bytes) != nullptr, c.acceptedBy == 1);
        EXPECT_EQ(Deserialize<XRequestFileWithProfile>(c.bytes) != nullptr, c.acceptedBy == 2);
    }
}

// An enumeration is read from its number or from its name as written in documents, with hyphens.
// The C++ spelling with underscores is refused and fails the whole read, while a number without a
// name, such as 3, is accepted and kept.
TEST(XRequests, EnumerationTexts) {
    struct Case {
        const char* text;
        bool reads;
        int32_t requestType;
    } const cases[] = {
        {"128", true, XREQUEST_TYPE_TRANSCODED},
        {"XREQUEST-TYPE-TRANSCODED", true, XREQUEST_TYPE_TRANSCODED},
        {"XREQUEST-TYPE-TEST-BUDDY-64K", true, 512},
        {"3", true, 3},
        {"XREQUEST_TYPE_RAW", false, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<XRequestFile> read = Deserialize<XRequestFile>(
            Message("XRequestFile", std::string("<requestType>") + c.text + "</requestType>"));
        // The row that must fail gives null here and passes, which is why the value is looked at
        // only under the test that follows.
        ASSERT_EQ(read != nullptr, c.reads) << c.text;
        if (read) {
            EXPECT_EQ(read->requestType, c.requestType) << c.text;
        }
    }
    XRequestFile raw;
    // Writing prefers the name: the value goes out as text with hyphens, not as its number.
    raw.requestType = XREQUEST_TYPE_TEST_BUDDY_128K;
    EXPECT_NE(Document(raw).find("<requestType>XREQUEST-TYPE-TEST-BUDDY-128K</requestType>"),
              std::string::npos);

    XResponseFile response;
    const std::vector<std::pair<XResponseFileError, std::string>> errors = {
        {XRESPONSE_FILE_ERROR_OK, "XRESPONSE-FILE-ERROR-OK"},
        {XRESPONSE_FILE_ERROR_INVALID_FILE_ID, "XRESPONSE-FILE-ERROR-INVALID-FILE-ID"},
        {XRESPONSE_FILE_ERROR_INVALID_OFFSET, "XRESPONSE-FILE-ERROR-INVALID-OFFSET"},
        {XRESPONSE_FILE_ERROR_CANNOT_OPEN, "XRESPONSE-FILE-ERROR-CANNOT-OPEN"},
        {XRESPONSE_FILE_ERROR_UNKNOWN, "XRESPONSE-FILE-ERROR-UNKNOWN"},
    };
    // One response is reused, since each round overwrites the error and nothing else matters to
    // the search.
    for (const auto& [value, text] : errors) {
        response.error = value;
        EXPECT_NE(Document(response).find("<error>" + text + "</error>"), std::string::npos);
    }
}

// The sample describes the last piece of a file: offset 400 plus length 600 reaches the size 1000,
// so isEof is true. The members not set, transcoded and offsetInSeconds, still appear in the
// document with their constructor values.
TEST(XResponseFile, RoundTripAndCopies) {
    XResponseFile response;
    response.error = XRESPONSE_FILE_ERROR_OK;
    response.requestId = 41;
    response.fileId = 5;
    response.fileSize = 1000;
    response.offsetInBytes = 400;
    response.length = 600;
    response.isEof = true;
    const std::string document = Document(response);
    EXPECT_EQ(document, Message("XResponseFile", Children({{"error", "XRESPONSE-FILE-ERROR-OK"},
                                                           {"requestId", "41"},
                                                           {"fileId", "5"},
                                                           {"transcoded", "false"},
                                                           {"fileSize", "1000"},
                                                           {"offsetInSeconds", "0"},
                                                           {"offsetInBytes", "400"},
                                                           {"length", "600"},
                                                           {"isEof", "true"}})));
    std::unique_ptr<XResponseFile> read = Deserialize<XResponseFile>(Plaintext(response));
    ASSERT_TRUE(read);
    EXPECT_EQ(Document(*read), document);

    // Set after the document was taken, since the message name would change what is written. As
    // with the requests, copying a renamed record gives back the class name and keeps the data.
    response.xmlMessageName = "Renamed";
    const XResponseFile copy(response);
    EXPECT_STREQ(copy.getName(), "XResponseFile");
    EXPECT_EQ(copy.length, 600u);
    XRequestFile raw;
    raw.xmlMessageName = "Renamed";
    raw.offsetInBytes = 9;
    const XRequestFile rawCopy(raw);
    EXPECT_STREQ(rawCopy.getName(), "XRequestFile");
    EXPECT_EQ(rawCopy.offsetInBytes, 9u);
}

// Looks up records, profiles, client lists and enumerations alike; FindByName answers 0 for a name
// it doesn't know.
TEST(TransferRecords, KnownToTheRegistryByName) {
    const VekXmlRegistry& registry = VekXmlRegistry::Instance();
    for (const char* name :
         {"XRequestDatabase", "XRequestFile", "XRequestFileWithProfile", "XResponseFile", "XProfile",
          "XMusicProfile", "XPhotoProfile", "XVideoProfile", "MusicClients", "PhotoClients",
          "VideoClients", "XRequestType", "XResponseFileError", "XPhotoImageSize"})
        EXPECT_NE(registry.FindByName(name), 0) << name;

    // A profile copied through its base is copied as its own class.
    const XMusicProfile music = SampleMusicProfile();
    const XProfile& asBase = music;
    // The caller owns the clone, hence the unique_ptr. It is asked for through the base reference,
    // so a copy made as a plain XProfile would lose the music members and make the cast below give
    // null.
    std::unique_ptr<VekXmlRecord> clone(registry.CloneRecord(asBase));
    ASSERT_TRUE(clone);
    const auto* copy = dynamic_cast<const XMusicProfile*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->requestedBitRate, 160u);
    EXPECT_EQ(copy->profileName, "iTunes/");
}

}  // namespace
