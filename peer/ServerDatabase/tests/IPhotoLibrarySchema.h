#pragma once
// The photo library's tables as the importer reads them: the columns it
// names, nothing more. Shared by the tests and the benchmark that build
// libraries with them.

namespace photolib {

constexpr const char kMainSchema[] =
    "create table sqPhotoInfo (primaryKey integer primary key, isVisible, showInLibrary, isUserHidden, namedPlace, "
    "event, caption, comments, photoDate real, cameraModel, gpsLatitude real, gpsLongitude real);"
    "create table SqFileImage (primaryKey integer primary key, photoKey, imageType, imageWidth, imageHeight, "
    "rotation, sqFileInfo);"
    "create table SqFileInfo (primaryKey integer primary key, relativepath);"
    "create table SqEvent (primaryKey integer primary key, name, locationLatitude real, locationLongitude real);"
    "create table SqUserPlace (primaryKey integer primary key, name, description, latitude real, longitude real);"
    "create table KeywordsPhotosJoin (sqPhotoInfo, sqKeyword);"
    "create table SqKeyword (primaryKey integer primary key, title);"
    "create table SqAlbum (primaryKey integer primary key, name, visible, className);"
    "create table AlbumsPhotosJoin (sqAlbum, sqPhotoInfo);";

constexpr const char kFaceSchema[] =
    "create table face_name (name, face_key, key_image_key);"
    "create table detected_face (face_key, image_key);";

}  // namespace photolib
