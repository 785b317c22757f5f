/*
 * Supplies the fixed SQL texts for reading a photo library in SQLite. The estimates use the count
 * and the three name lists on their own. The photo query depends on tagView and fileView, so both
 * views must first be created on the same connection, because a temp view exists only there.
 * Column aliases such as photoDbId and fullPath are the names by which rows are read, so renaming
 * one here means changing its reader too.
 */
#pragma once
// The queries on the photo library's databases, as the library's tables and
// columns require them. Nothing outside is ever put into them.

namespace iphotosql {

constexpr const char kMainDatabaseName[] = "iPhotoMain.db";
constexpr const char kFaceDatabaseName[] = "face.db";

// Joins neither the event nor the thumbnail, so the count can exceed the rows kPhotosSql yields.
// The count column has no alias and is read by index 0.
constexpr const char kPhotoCountSql[] =
    "select count(*) from sqPhotoInfo, sqFileImage, SqFileInfo where sqPhotoInfo.isVisible = 1 and "
    "sqPhotoInfo.showInLibrary = 1 and sqPhotoInfo.isUserHidden = 0 and sqPhotoInfo.primaryKey = "
    "SqFileImage.photoKey and imageType = 6 and SqFileImage.sqFileInfo = SqFileInfo.primaryKey";

// Gives one row per album and photo pair, so a photo in three albums appears three times.
constexpr const char kAlbumMembersSql[] =
    "select name, AlbumsPhotosJoin.sqPhotoInfo photoDbId from SqAlbum, AlbumsPhotosJoin where SqAlbum.primaryKey "
    "< 999000 and SqAlbum.visible = 1 and SqAlbum.className = 'Album' and AlbumsPhotosJoin.sqAlbum = "
    "SqAlbum.primaryKey";

constexpr const char kFacesSql[] =
    "select name, image_key photoDbId from face_name, detected_face where name is not null and key_image_key > 0 "
    "and detected_face.face_key = face_name.face_key";

// A photo with the keywords beach and sunset gets one row with the two titles joined by " ; ". A
// photo without keywords has no row at all, which is why kPhotosSql joins this view with an outer
// join.
constexpr const char kKeywordViewSql[] =
    "create temp view tagView as select KeywordsPhotosJoin.sqPhotoInfo id, group_concat(SqKeyword.title, ' ; ') "
    "tags from KeywordsPhotosJoin, SqKeyword where KeywordsPhotosJoin.sqKeyword = SqKeyword.primaryKey group by "
    "KeywordsPhotosJoin.sqPhotoInfo";

// Pairs two image rows of the same photo: type 6 fills the full columns and type 5 the thumb
// columns. A photo that lacks either row is missing from the view, and so from kPhotosSql.
constexpr const char kFileViewSql[] =
    "create temp view fileView as select image1.photoKey photoId, image1.imageWidth fullWidth, image1.imageHeight "
    "fullHeight, image1.rotation fullRotation, file1.relativepath fullPath, image2.imageWidth thumbWidth, "
    "image2.imageHeight thumbHeight, image2.rotation thumbRotation, file2.relativepath thumbPath from SqFileImage "
    "image1, SqFileImage image2 , SqFileInfo file1, SqFileInfo file2 where image1.imageType = 6 and "
    "image2.imageType = 5 and image1.photoKey = image2.photoKey and image1.sqFileInfo = file1.primaryKey and "
    "image2.sqFileInfo = file2.primaryKey";

// The event is an inner join, so a photo without a matching event is left out. Keywords and place
// are outer joins and give NULL columns when absent.
constexpr const char kPhotosSql[] =
    "select sqPhotoInfo.primaryKey photoDbId, caption, comments, tagView.tags tags, SqUserPlace.name placeName, "
    "SqUserPlace.description placeDescription, SqUserPlace.latitude placeLatitude,  SqUserPlace.longitude "
    "placeLongitude, SqEvent.name event, SqEvent.locationLatitude eventLatitude, SqEvent.locationLongitude "
    "eventLongitude, photoDate, cameraModel, fullWidth, fullHeight, fullRotation, fullPath, thumbWidth, "
    "thumbHeight, thumbRotation, thumbPath, gpsLatitude, gpsLongitude from sqPhotoInfo, fileView, SqEvent LEFT "
    "OUTER JOIN tagView on tagView.id = sqPhotoInfo.primaryKey LEFT OUTER JOIN SqUserPlace on "
    "SqUserPlace.primaryKey = sqPhotoInfo.namedPlace where sqPhotoInfo.isVisible = 1 and sqPhotoInfo.showInLibrary "
    "= 1 and sqPhotoInfo.isUserHidden = 0 and sqPhotoInfo.primaryKey =  fileView.photoId and sqPhotoInfo.event = "
    "SqEvent.primaryKey";

constexpr const char kEventNamesSql[] = "select name from SqEvent where name is not null";
// Keeps the same id, visibility and class conditions as kAlbumMembersSql; changing one alone would
// offer albums whose members are not read, or the reverse.
constexpr const char kAlbumNamesSql[] =
    "select name from SqAlbum where name is not null and primaryKey < 999000 and visible = 1 and className = "
    "'Album'";
constexpr const char kFaceNamesSql[] = "select name from face_name where name is not null";

}  // namespace iphotosql
