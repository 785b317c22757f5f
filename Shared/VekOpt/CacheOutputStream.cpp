/*
 * The defaults describe a stream that is already closed: writes are refused and nothing counts as
 * sent, while PreferredWriteSize passes the reader's size through unchanged.
 */
#include "CacheOutputStream.h"

CacheOutputStream::~CacheOutputStream() = default;

bool CacheOutputStream::Write(const void* /*data*/, uint32_t /*size*/) { return false; }

void CacheOutputStream::Close() {}

bool CacheOutputStream::IsWritable() { return false; }

bool CacheOutputStream::IsClosed() { return true; }

uint64_t CacheOutputStream::GetSentSize() { return 0; }

void CacheOutputStream::SetReadError(int /*errorCode*/) {}

uint32_t CacheOutputStream::PreferredWriteSize(uint32_t size) { return size; }

void CacheOutputStream::EndOfSegment() {}
