/*
 * Gives the cache's parts their clock by forwarding to clientdb::Now.
 */
#include "ClientCacheAccess.h"

#include "ClientDatabaseSql.h"

int32_t ClientCacheAccess::now() { return clientdb::Now(); }
