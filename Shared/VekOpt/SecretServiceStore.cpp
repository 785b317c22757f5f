/*
 * Stores, finds and changes secrets through libsecret, with one Connection per operation. Each
 * public function opens the bus and the service, builds the attribute table that identifies the
 * item, makes one or two blocking libsecret calls and turns the outcome into a Result. Errors
 * travel as a GError that failure() consumes, so a function returns straight after handing it
 * over. GLib objects sit in owning pointers, which release them on the early returns too.
 */
#include "SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace SecretServiceStore {
namespace {

const SecretSchema& schema() {
    // Matched by attributes alone, so an item is found whichever tool wrote it.
    static const SecretSchema kSchema = [] {
        // Zero-filling also ends the attribute list: libsecret reads entries up to the first one
        // without a name.
        SecretSchema s{};
        s.name = "media.halvane.SecureString";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return kSchema;
}

// unique_ptr skips its deleter for a null pointer, so these deleters never pass null to GLib.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Takes ownership of `error`: the message is copied out before the error is freed, so the caller
// must not use the pointer again. A null error still gives Failed, with code 0 and no message.
Result failure(GError* error) {
    Result result;
    result.status = Status::Failed;
    if (error) {
        result.code = error->code;
        result.message = error->message ? error->message : "";
        g_error_free(error);
    }
    return result;
}

Result success(Status status) {
    Result result;
    result.status = status;
    return result;
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& application,
                                                      const std::string& account) {
    // Only the values have a free function, since they are duplicated with g_strdup while the keys
    // are string literals. The keys must spell the attribute names in schema(), against which
    // libsecret checks the table.
    std::unique_ptr<GHashTable, HashTableUnref> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char*>("application"),
                        g_strdup(application.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(account.c_str()));
    return table;
}

// One connection to the service for one operation. The session bus is held
// for as long, with ending the process on its loss switched off (the bus
// library's default for the shared session connection).
class Connection {
public:
    // On false, `error` holds the reason and Service() is null, so callers return before using it.
    // Opening the session here makes a failed negotiation show up now rather than at the first
    // secret transferred.
    bool Open(GError** error) {
        _bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error));
        if (!_bus)
            return false;
        g_dbus_connection_set_exit_on_close(_bus.get(), FALSE);
        _service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                SECRET_SERVICE_OPEN_SESSION, nullptr, error));
        return _service != nullptr;
    }
    SecretService* Service() const { return _service.get(); }

private:
    // Declared first: released after the service that uses it.
    GObjectPtr<GDBusConnection> _bus;
    GObjectPtr<SecretService> _service;
};

ValuePtr secretValue(const VekUtf8String& secret) {
    return ValuePtr(secret_value_new(secret.GetText(), secret.GetLength(), "text/plain"));
}

}  // namespace

Result Lookup(const std::string& application, const std::string& account, VekUtf8String& secret) {
    GError* error = nullptr;
    Connection connection;
    if (!connection.Open(&error))
        return failure(error);
    // The temporary attribute table lives until the end of this statement, which is long enough
    // because the call is synchronous.
    ValuePtr value(secret_service_lookup_sync(connection.Service(), &schema(),
                                              attributes(application, account).get(), nullptr,
                                              &error));
    // The error is tested first because a null value alone is ambiguous: with an error the look-up
    // failed, without one no item matched. `secret` is left untouched in both cases.
    if (error)
        return failure(error);
    if (!value)
        return success(Status::NotFound);
    gsize length = 0;
    // The bytes still belong to `value`, which must therefore outlive their use, and the length is
    // passed along rather than relying on a terminator.
    const gchar* bytes = secret_value_get(value.get(), &length);
    secret = VekUtf8String(bytes, static_cast<int32_t>(length));
    return success(Status::Ok);
}

Result Replace(const std::string& application, const std::string& account,
               const VekUtf8String& secret) {
    GError* error = nullptr;
    Connection connection;
    if (!connection.Open(&error))
        return failure(error);
    // Without the flag asking for all matches, the search yields at most one item. Unlocking is
    // requested because the secret of a locked item cannot be changed.
    GList* items = secret_service_search_sync(
        connection.Service(), &schema(), attributes(application, account).get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK), nullptr, &error);
    if (error)
        return failure(error);
    if (!items)
        return success(Status::NotFound);
    const bool changed = secret_item_set_secret_sync(static_cast<SecretItem*>(items->data),
                                                     secretValue(secret).get(), nullptr, &error);
    // Frees the list together with the item reference it holds, so the item must not be used after
    // this.
    g_list_free_full(items, g_object_unref);
    Result result = changed ? success(Status::Ok) : failure(error);
    // Set on failure as well, so a caller can tell an item that refused the change from a search
    // that failed, where the flag stays false.
    result.itemFound = true;
    return result;
}

Result Create(const std::string& application, const std::string& label, const std::string& account,
              const VekUtf8String& secret) {
    GError* error = nullptr;
    Connection connection;
    if (!connection.Open(&error))
        return failure(error);
    if (!secret_service_store_sync(connection.Service(), &schema(),
                                   attributes(application, account).get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secretValue(secret).get(), nullptr, &error))
        return failure(error);
    return success(Status::Ok);
}

}  // namespace SecretServiceStore
