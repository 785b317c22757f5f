/*
 * Fixes a stream's connection and id for its whole life.
 */
#include "ZdpStream.h"

ZdpStream::ZdpStream(ZdpConnection* connection, int streamId)
    : _connection(connection), _streamId(streamId) {}

ZdpStream::~ZdpStream() = default;
