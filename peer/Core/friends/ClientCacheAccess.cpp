#include "ClientCacheAccess.h"

#include "ClientCacheSql.h"

int32_t ClientCacheAccess::now() { return clientdb::Now(); }
