/* A music player's reading of a DAAP server through libdmapsharing, the
 * library desktop players build their shared-library browsers on: one
 * connection (login, update, databases, songs, playlists) and the songs it
 * ends with, as the library hands them to its player.
 *
 *     dmap_lister HOST PORT
 *
 * Prints "songs N" and then one title a line; exit status 0 when the
 * connection succeeded, 1 when it failed (its reason on standard error),
 * 2 on a wrong command line. A run is bounded by a watchdog of 600 s. */

#include <libdmapsharing/dmap.h>

#include <stdio.h>
#include <stdlib.h>

/* A song record: the title kept, every other field the library sets taken
 * and dropped. The record's properties are the interface's own, declared in
 * one loop over them. */
typedef struct {
    GObject parent;
    gchar *title;
} ListedSong;
typedef struct {
    GObjectClass parent;
} ListedSongClass;

static void listed_song_daap_iface_init(gpointer iface, gpointer data) {
    (void)iface;
    (void)data;
}
static void listed_song_dmap_iface_init(gpointer iface, gpointer data) {
    (void)iface;
    (void)data;
}

G_DEFINE_TYPE_WITH_CODE(ListedSong, listed_song, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(DMAP_TYPE_RECORD, listed_song_dmap_iface_init)
                            G_IMPLEMENT_INTERFACE(DAAP_TYPE_RECORD, listed_song_daap_iface_init))

static GParamSpec **record_properties(guint *count) {
    gpointer iface = g_type_default_interface_ref(DAAP_TYPE_RECORD);
    GParamSpec **params = g_object_interface_list_properties(iface, count);
    g_type_default_interface_unref(iface);
    return params;
}

static void listed_song_set_property(GObject *object, guint id, const GValue *value, GParamSpec *param) {
    (void)id;
    ListedSong *song = (ListedSong *)object;
    if (g_strcmp0(param->name, "title") == 0) {
        g_free(song->title);
        song->title = g_value_dup_string(value);
    }
}

static void listed_song_get_property(GObject *object, guint id, GValue *value, GParamSpec *param) {
    (void)id;
    ListedSong *song = (ListedSong *)object;
    if (g_strcmp0(param->name, "title") == 0)
        g_value_set_string(value, song->title);
    else
        g_param_value_set_default(param, value);
}

static void listed_song_finalize(GObject *object) {
    g_free(((ListedSong *)object)->title);
    G_OBJECT_CLASS(listed_song_parent_class)->finalize(object);
}

static void listed_song_class_init(ListedSongClass *klass) {
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = listed_song_set_property;
    object->get_property = listed_song_get_property;
    object->finalize = listed_song_finalize;
    guint count = 0;
    GParamSpec **params = record_properties(&count);
    for (guint i = 0; i < count; ++i)
        g_object_class_override_property(object, i + 1, params[i]->name);
    g_free(params);
}

static void listed_song_init(ListedSong *song) { song->title = NULL; }

/* The factory hands the connection a new song record each time. */
typedef struct {
    GObject parent;
} SongFactory;
typedef struct {
    GObjectClass parent;
} SongFactoryClass;

static DMAPRecord *song_factory_create(DMAPRecordFactory *factory, gpointer data) {
    (void)factory;
    (void)data;
    return DMAP_RECORD(g_object_new(listed_song_get_type(), NULL));
}
static void song_factory_iface_init(gpointer iface, gpointer data) {
    (void)data;
    ((DMAPRecordFactoryIface *)iface)->create = song_factory_create;
}
G_DEFINE_TYPE_WITH_CODE(SongFactory, song_factory, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(DMAP_TYPE_RECORD_FACTORY, song_factory_iface_init))
static void song_factory_class_init(SongFactoryClass *klass) { (void)klass; }
static void song_factory_init(SongFactory *factory) { (void)factory; }

/* The player's library: the records by the ids the connection gives them. */
typedef struct {
    GObject parent;
    GHashTable *records;
    guint next;
} SongDb;
typedef struct {
    GObjectClass parent;
} SongDbClass;

static guint song_db_add_with_id(DMAPDb *db, DMAPRecord *record, guint id) {
    g_hash_table_insert(((SongDb *)db)->records, GUINT_TO_POINTER(id), g_object_ref(record));
    return id;
}
static guint song_db_add(DMAPDb *db, DMAPRecord *record) {
    return song_db_add_with_id(db, record, ++((SongDb *)db)->next + 0x40000000u);
}
static DMAPRecord *song_db_lookup_by_id(const DMAPDb *db, guint id) {
    DMAPRecord *record = g_hash_table_lookup(((const SongDb *)db)->records, GUINT_TO_POINTER(id));
    return record ? g_object_ref(record) : NULL;
}
static void song_db_foreach(const DMAPDb *db, GHFunc func, gpointer data) {
    g_hash_table_foreach(((const SongDb *)db)->records, func, data);
}
static gint64 song_db_count(const DMAPDb *db) { return g_hash_table_size(((const SongDb *)db)->records); }
static void song_db_iface_init(gpointer iface, gpointer data) {
    (void)data;
    DMAPDbIface *db = iface;
    db->add = song_db_add;
    db->add_with_id = song_db_add_with_id;
    db->lookup_by_id = song_db_lookup_by_id;
    db->foreach = song_db_foreach;
    db->count = song_db_count;
}
G_DEFINE_TYPE_WITH_CODE(SongDb, song_db, G_TYPE_OBJECT, G_IMPLEMENT_INTERFACE(DMAP_TYPE_DB, song_db_iface_init))
static void song_db_finalize(GObject *object) {
    g_hash_table_destroy(((SongDb *)object)->records);
    G_OBJECT_CLASS(song_db_parent_class)->finalize(object);
}
static void song_db_class_init(SongDbClass *klass) { G_OBJECT_CLASS(klass)->finalize = song_db_finalize; }
static void song_db_init(SongDb *db) {
    db->records = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_object_unref);
    db->next = 0;
}

typedef struct {
    GMainLoop *loop;
    gboolean connected;
    gboolean timedOut;
} Outcome;

static gboolean connected(DMAPConnection *connection, gboolean result, const char *reason, gpointer data) {
    (void)connection;
    Outcome *outcome = data;
    outcome->connected = result;
    if (!result)
        fprintf(stderr, "connection failed: %s\n", reason ? reason : "(no reason)");
    g_main_loop_quit(outcome->loop);
    return FALSE;
}

static gboolean watchdog(gpointer data) {
    fprintf(stderr, "no answer within the watchdog's time\n");
    ((Outcome *)data)->timedOut = TRUE;
    g_main_loop_quit(((Outcome *)data)->loop);
    return G_SOURCE_REMOVE;
}

static void print_title(gpointer id, gpointer record, gpointer data) {
    (void)id;
    (void)data;
    const gchar *title = ((ListedSong *)record)->title;
    printf("%s\n", title ? title : "");
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    const long port = strtol(argv[2], NULL, 10);
    if (port <= 0 || port > 65535) {
        fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    SongDb *db = g_object_new(song_db_get_type(), NULL);
    SongFactory *factory = g_object_new(song_factory_get_type(), NULL);
    Outcome outcome = {g_main_loop_new(NULL, FALSE), FALSE, FALSE};
    DAAPConnection *connection =
        daap_connection_new("friend", argv[1], (guint)port, DMAP_DB(db), DMAP_RECORD_FACTORY(factory));
    const guint timer = g_timeout_add_seconds(600, watchdog, &outcome);
    dmap_connection_connect(DMAP_CONNECTION(connection), connected, &outcome);
    g_main_loop_run(outcome.loop);
    if (!outcome.timedOut)
        g_source_remove(timer);
    int status = 1;
    if (outcome.connected && !outcome.timedOut) {
        printf("songs %ld\n", (long)dmap_db_count(DMAP_DB(db)));
        dmap_db_foreach(DMAP_DB(db), print_title, NULL);
        status = 0;
    }
    fflush(stdout);
    /* The process ends here: the connection's own teardown (a logout on the
     * loop) is of no interest to the count. */
    g_main_loop_unref(outcome.loop);
    return status;
}
