/* quorvelandinedec: the player's music files as raw audio for GStreamer, and a typefinder
   that knows them by their bytes. The samples are libquorvelandine's, rendered at the rate
   downstream asks for (no resampler), so that at 44,100 Hz in S16LE they are those of
   `quorvelandine --render`. */
#include "lib/include/quorvelandine.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstnonstreamaudiodecoder.h>
#include <gst/gst.h>

#include <string.h>

#define QV_CAPS_NAME "audio/x-quorvelandine"
/* What a render step gives at a time: about 23 ms at 44,100 Hz. */
#define FRAMES_A_BUFFER 1024
#define MOST_CHANNELS 4
/* The player loads no file larger than this, and a music file begins with a record mark. */
#define MOST_BYTES 9999
#define RECORD_MARK 0xAA
#define FORMAT_NAME "Quorvelandine music file"

GST_DEBUG_CATEGORY_STATIC(qv_debug);
#define GST_CAT_DEFAULT qv_debug

typedef struct {
    GstNonstreamAudioDecoder parent;
    qv_piece* piece;
    GstAudioFormat format; /* S16LE or F32LE */
    /* The properties, kept for a piece loaded later. */
    guint voices;
    gint repeat;
    gdouble tempo;
    gboolean stems;
    gboolean taken; /* whether the output was chosen again before the first buffer */
} GstQuorvelandineDec;

typedef struct {
    GstNonstreamAudioDecoderClass parent_class;
} GstQuorvelandineDecClass;

enum { PROP_0, PROP_VOICES, PROP_REPEAT, PROP_TEMPO, PROP_STEMS };

#define DEFAULT_REPEAT 0
#define DEFAULT_TEMPO 1.0
#define DEFAULT_STEMS FALSE

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QV_CAPS_NAME));

/* S16LE first, so that audioconvert passes the library's samples through untouched. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) "
                    "interleaved, rate = (int) [ 8000, 192000 ], channels = (int) { 1, 4 }"));

G_DEFINE_TYPE(GstQuorvelandineDec, gst_quorvelandine_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER)
#define QV_DEC(obj) ((GstQuorvelandineDec*)(obj))

static guint channels_of(const GstQuorvelandineDec* d) {
    return d->stems ? MOST_CHANNELS : 1;
}

static gsize bytes_a_frame(const GstQuorvelandineDec* d) {
    return channels_of(d) * (d->format == GST_AUDIO_FORMAT_F32LE ? sizeof(float) : sizeof(gint16));
}

/* The first frame at or after t: a buffer that began before it would be cut to the
   segment that starts at t. */
static guint64 frame_at(const GstQuorvelandineDec* d, GstClockTime t) {
    return gst_util_uint64_scale_ceil(t, (guint64)qv_rate(d->piece), GST_SECOND);
}

static GstClockTime time_at(const GstQuorvelandineDec* d, guint64 frame) {
    return gst_util_uint64_scale_round(frame, GST_SECOND, (guint64)qv_rate(d->piece));
}

/* Renders up to frames frames into out in the decoder's format; the number rendered. */
static gsize render(GstQuorvelandineDec* d, gpointer out, gsize frames) {
    if (d->stems) return qv_render_voices(d->piece, out, frames);
    if (d->format == GST_AUDIO_FORMAT_F32LE) return qv_render_float(d->piece, out, frames);
    return qv_render(d->piece, out, frames);
}

/* Goes to the frame exactly, as a render from the start reaches it: to the last tick that
   starts at or before it, then on by rendering what lies between. */
static void seek_frame(GstQuorvelandineDec* d, guint64 target) {
    guint32 lo = 0, hi = qv_length_ticks(d->piece) + 1;
    while (hi - lo > 1) {
        const guint32 mid = lo + (hi - lo) / 2;
        qv_seek(d->piece, mid);
        if (qv_position_frames(d->piece) <= target)
            lo = mid;
        else
            hi = mid;
    }
    qv_seek(d->piece, lo);
    gint16 scratch[FRAMES_A_BUFFER * MOST_CHANNELS * 2]; /* room for floats too */
    while (qv_position_frames(d->piece) < target) {
        guint64 left = target - qv_position_frames(d->piece);
        if (render(d, scratch, left < FRAMES_A_BUFFER ? (gsize)left : FRAMES_A_BUFFER) == 0)
            break;
    }
}

static void apply_properties(GstQuorvelandineDec* d) {
    qv_set_voices(d->piece, d->voices);
    qv_set_repeat(d->piece, d->repeat);
    qv_set_tempo(d->piece, d->tempo);
}

/* The rate downstream takes (44,100 Hz where it takes any), and floats only where it asks
   for them first and each voice is not on a channel of its own. */
static void choose_output(GstQuorvelandineDec* d, gint* rate) {
    GstPad* src = GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(d);
    GstCaps* ours = gst_pad_get_pad_template_caps(src);
    GstCaps* theirs = gst_pad_peer_query_caps(src, ours);
    gst_caps_unref(ours);
    *rate = QV_RATE_DEFAULT;
    d->format = GST_AUDIO_FORMAT_S16LE;
    if (theirs != NULL && !gst_caps_is_empty(theirs)) {
        theirs = gst_caps_make_writable(theirs);
        theirs = gst_caps_truncate(theirs);
        GstStructure* s = gst_caps_get_structure(theirs, 0);
        gst_structure_fixate_field_nearest_int(s, "rate", QV_RATE_DEFAULT);
        gst_structure_fixate_field_string(s, "format", "S16LE");
        gst_structure_get_int(s, "rate", rate);
        const gchar* format = gst_structure_get_string(s, "format");
        if (!d->stems && format != NULL && strcmp(format, "F32LE") == 0)
            d->format = GST_AUDIO_FORMAT_F32LE;
    }
    if (theirs != NULL) gst_caps_unref(theirs);
    if (*rate < QV_RATE_MIN || *rate > QV_RATE_MAX) *rate = QV_RATE_DEFAULT;
}

static void output_info(const GstQuorvelandineDec* d, gint rate, GstAudioInfo* info) {
    /* Each voice on a channel of its own has no place in a room. */
    const GstAudioChannelPosition unplaced[MOST_CHANNELS] = {
        GST_AUDIO_CHANNEL_POSITION_NONE, GST_AUDIO_CHANNEL_POSITION_NONE,
        GST_AUDIO_CHANNEL_POSITION_NONE, GST_AUDIO_CHANNEL_POSITION_NONE};
    gst_audio_info_init(info);
    gst_audio_info_set_format(info, d->format, rate, (gint)channels_of(d),
                              d->stems ? unplaced : NULL);
}

/* Chooses the output again from what downstream takes now; TRUE when it changed, and
   then the piece renders at the new rate from the same time. */
static gboolean choose_again(GstNonstreamAudioDecoder* dec) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    if (d->piece == NULL) return FALSE;
    const GstAudioFormat before = d->format;
    gint rate;
    choose_output(d, &rate);
    if (rate == qv_rate(d->piece) && d->format == before) return FALSE;
    GST_DEBUG_OBJECT(d, "downstream takes %d Hz now", rate);
    const GstClockTime at = time_at(d, qv_position_frames(d->piece));
    qv_set_rate(d->piece, rate);
    if (at > 0) seek_frame(d, frame_at(d, at));
    output_info(d, rate, &dec->output_audio_info);
    return TRUE;
}

/* Downstream may be linked only after the caps went out (decodebin links it while they
   go), or be changed while the piece plays: before the first buffer, and whenever it asks,
   the output is chosen again from what it takes now. */
static void follow_downstream(GstNonstreamAudioDecoder* dec) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    const gboolean asked = gst_pad_check_reconfigure(GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(dec));
    if (!asked && d->taken) return;
    d->taken = TRUE;
    if (choose_again(dec))
        gst_nonstream_audio_decoder_set_output_format(dec, &dec->output_audio_info);
}

/* Downstream may be linked only while the first caps go out (decodebin links it then), or
   be changed while the piece plays: the caps it refuses are chosen again from what it
   takes now. */
static gboolean negotiate(GstNonstreamAudioDecoder* dec) {
    GstNonstreamAudioDecoderClass* parent =
        GST_NONSTREAM_AUDIO_DECODER_CLASS(gst_quorvelandine_dec_parent_class);
    if (parent->negotiate(dec)) return TRUE;
    return choose_again(dec) && parent->negotiate(dec);
}

static gboolean load_from_buffer(GstNonstreamAudioDecoder* dec, GstBuffer* source,
                                 guint initial_subsong, GstNonstreamAudioSubsongMode initial_mode,
                                 GstClockTime* initial_position,
                                 GstNonstreamAudioOutputMode* initial_output_mode,
                                 gint* initial_num_loops) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    (void)initial_subsong;
    (void)initial_mode;
    *initial_output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
    GstMapInfo map;
    if (!gst_buffer_map(source, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(d, RESOURCE, READ, ("cannot read the music file's bytes"), (NULL));
        return FALSE;
    }
    char message[512] = "";
    int error = QV_OK;
    qv_close(d->piece);
    d->piece = qv_open_status(map.data, map.size, QV_DEVICE_NORMAL, 0, &error, message,
                              sizeof message);
    gst_buffer_unmap(source, &map);
    if (d->piece == NULL) {
        /* The player's own message, as the player shows it. */
        GST_ELEMENT_ERROR(d, STREAM, DECODE, ("%s", message),
                          ("%s", qv_error_string(error)));
        return FALSE;
    }
    gint rate;
    choose_output(d, &rate);
    d->taken = FALSE;
    qv_set_rate(d->piece, rate);
    if (*initial_num_loops != 0) d->repeat = *initial_num_loops;
    apply_properties(d);
    *initial_num_loops = d->repeat;
    GstAudioInfo info;
    output_info(d, rate, &info);
    if (!gst_nonstream_audio_decoder_set_output_format(dec, &info)) {
        GST_ELEMENT_ERROR(d, CORE, NEGOTIATION, ("downstream takes no output the piece has"),
                          (NULL));
        return FALSE;
    }
    if (GST_CLOCK_TIME_IS_VALID(*initial_position) && *initial_position > 0) {
        seek_frame(d, frame_at(d, *initial_position));
        *initial_position = time_at(d, qv_position_frames(d->piece));
    }
    return TRUE;
}

/* The piece's name: the upstream file's, without its extension. */
static gchar* piece_name(GstQuorvelandineDec* d) {
    GstQuery* q = gst_query_new_uri();
    gchar* name = NULL;
    if (gst_pad_peer_query(GST_NONSTREAM_AUDIO_DECODER_SINK_PAD(d), q)) {
        gchar* uri = NULL;
        gst_query_parse_uri(q, &uri);
        gchar* path = uri != NULL ? g_filename_from_uri(uri, NULL, NULL) : NULL;
        if (path != NULL) {
            name = g_path_get_basename(path);
            gchar* dot = strrchr(name, '.');
            if (dot != NULL && dot != name) *dot = '\0';
        }
        g_free(path);
        g_free(uri);
    }
    gst_query_unref(q);
    return name;
}

static GstTagList* get_main_tags(GstNonstreamAudioDecoder* dec) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, FORMAT_NAME, GST_TAG_CODEC,
                                        FORMAT_NAME, GST_TAG_CONTAINER_FORMAT, FORMAT_NAME, NULL);
    gchar* name = piece_name(d);
    if (name != NULL) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, name, NULL);
    g_free(name);
    if (d->piece != NULL && qv_length_frames(d->piece) != UINT64_MAX)
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION,
                         time_at(d, qv_length_frames(d->piece)), NULL);
    return tags;
}

static gboolean seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    if (d->piece == NULL) return FALSE;
    seek_frame(d, frame_at(d, *new_position));
    *new_position = time_at(d, qv_position_frames(d->piece));
    return TRUE;
}

static GstClockTime tell(GstNonstreamAudioDecoder* dec) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    return d->piece != NULL ? time_at(d, qv_position_frames(d->piece)) : GST_CLOCK_TIME_NONE;
}

/* One piece is one subsong. */
static guint get_num_subsongs(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return 1;
}

static guint get_current_subsong(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return 0;
}

static gboolean set_current_subsong(GstNonstreamAudioDecoder* dec, guint subsong,
                                    GstClockTime* initial_position) {
    (void)dec;
    (void)initial_position;
    return subsong == 0;
}

static GstClockTime get_subsong_duration(GstNonstreamAudioDecoder* dec, guint subsong) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    if (subsong != 0 || d->piece == NULL || qv_length_frames(d->piece) == UINT64_MAX)
        return GST_CLOCK_TIME_NONE;
    return time_at(d, qv_length_frames(d->piece));
}

static gboolean set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    if (num_loops < -1) return FALSE;
    d->repeat = num_loops;
    if (d->piece != NULL) qv_set_repeat(d->piece, num_loops);
    return TRUE;
}

static gint get_num_loops(GstNonstreamAudioDecoder* dec) {
    return QV_DEC(dec)->repeat;
}

static guint get_supported_output_modes(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return 1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

static gboolean decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer, guint* num_samples) {
    GstQuorvelandineDec* d = QV_DEC(dec);
    if (d->piece == NULL) return FALSE;
    follow_downstream(dec);
    const gsize bpf = bytes_a_frame(d);
    GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(dec, FRAMES_A_BUFFER * bpf);
    if (out == NULL) return FALSE;
    GstMapInfo map;
    if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(out);
        return FALSE;
    }
    const gsize n = render(d, map.data, FRAMES_A_BUFFER);
    gst_buffer_unmap(out, &map);
    if (n == 0) { /* the end of the piece */
        gst_buffer_unref(out);
        return FALSE;
    }
    gst_buffer_set_size(out, n * bpf);
    *buffer = out;
    *num_samples = (guint)n;
    return TRUE;
}

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    GstQuorvelandineDec* d = QV_DEC(object);
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(d);
    switch (id) {
    case PROP_VOICES:
        d->voices = g_value_get_uint(value);
        if (d->piece != NULL) qv_set_voices(d->piece, d->voices);
        break;
    case PROP_REPEAT:
        d->repeat = g_value_get_int(value);
        if (d->piece != NULL) qv_set_repeat(d->piece, d->repeat);
        break;
    case PROP_TEMPO:
        d->tempo = g_value_get_double(value);
        if (d->piece != NULL) qv_set_tempo(d->piece, d->tempo);
        break;
    case PROP_STEMS: /* the output's channels: for a piece loaded after it is set */
        d->stems = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(d);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* param) {
    GstQuorvelandineDec* d = QV_DEC(object);
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(d);
    switch (id) {
    case PROP_VOICES:
        g_value_set_uint(value, d->voices);
        break;
    case PROP_REPEAT:
        g_value_set_int(value, d->repeat);
        break;
    case PROP_TEMPO:
        g_value_set_double(value, d->tempo);
        break;
    case PROP_STEMS:
        g_value_set_boolean(value, d->stems);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(d);
}

static void finalize(GObject* object) {
    GstQuorvelandineDec* d = QV_DEC(object);
    qv_close(d->piece);
    d->piece = NULL;
    G_OBJECT_CLASS(gst_quorvelandine_dec_parent_class)->finalize(object);
}

static void gst_quorvelandine_dec_class_init(GstQuorvelandineDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstNonstreamAudioDecoderClass* dec_class = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_VOICES,
        g_param_spec_uint("voices", "Voices",
                          "The voices that sound, bit v for voice v (0 to 3)", 1,
                          QV_ALL_VOICES, QV_ALL_VOICES, flags));
    g_object_class_install_property(
        object_class, PROP_REPEAT,
        g_param_spec_int("repeat", "Repeat",
                         "How many times the piece plays again, with no gap (-1: without end); "
                         "the same as num-loops",
                         -1, G_MAXINT, DEFAULT_REPEAT, flags));
    g_object_class_install_property(
        object_class, PROP_TEMPO,
        g_param_spec_double("tempo", "Tempo", "Ticks a second times this, pitch unchanged", 0.25,
                            4.0, DEFAULT_TEMPO, flags));
    g_object_class_install_property(
        object_class, PROP_STEMS,
        g_param_spec_boolean("stems", "Stems",
                             "Four channels, one a voice, each as the piece sounds with only "
                             "that voice (16-bit); set before the piece is loaded",
                             DEFAULT_STEMS, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Quorvelandine music file decoder", "Codec/Decoder/Audio",
        "Plays the music files of the Quorvelandine player as its emulated sound device does",
        "The Quorvelandine authors");

    dec_class->load_from_buffer = load_from_buffer;
    dec_class->get_main_tags = get_main_tags;
    dec_class->seek = seek;
    dec_class->tell = tell;
    dec_class->get_num_subsongs = get_num_subsongs;
    dec_class->get_current_subsong = get_current_subsong;
    dec_class->set_current_subsong = set_current_subsong;
    dec_class->get_subsong_duration = get_subsong_duration;
    dec_class->set_num_loops = set_num_loops;
    dec_class->get_num_loops = get_num_loops;
    dec_class->get_supported_output_modes = get_supported_output_modes;
    dec_class->decode = decode;
    dec_class->negotiate = negotiate;
}

static void gst_quorvelandine_dec_init(GstQuorvelandineDec* d) {
    d->piece = NULL;
    d->format = GST_AUDIO_FORMAT_S16LE;
    d->voices = QV_ALL_VOICES;
    d->repeat = DEFAULT_REPEAT;
    d->tempo = DEFAULT_TEMPO;
    d->stems = DEFAULT_STEMS;
    d->taken = FALSE;
}

/* A file is one of ours when the library accepts its bytes and it has notes: the .MUS
   extension is only a hint, as other formats use it. */
static void typefind(GstTypeFind* tf, gpointer unused) {
    (void)unused;
    const guint64 length = gst_type_find_get_length(tf);
    if (length == 0 || length > MOST_BYTES) return;
    const guint8* data = gst_type_find_peek(tf, 0, (guint)length);
    if (data == NULL || data[0] != RECORD_MARK) return;
    qv_piece* p = qv_open_status(data, (size_t)length, QV_DEVICE_NORMAL, 0, NULL, NULL, 0);
    if (p == NULL) return;
    const gboolean has_notes = qv_notes(p, NULL, 0) > 0;
    qv_close(p);
    if (has_notes) gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_LIKELY, QV_CAPS_NAME);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qv_debug, "quorvelandinedec", 0, "Quorvelandine music files");
    GstCaps* caps = gst_caps_new_empty_simple(QV_CAPS_NAME);
    const gboolean found = gst_type_find_register(plugin, QV_CAPS_NAME, GST_RANK_SECONDARY,
                                                  typefind, "MUS,mus", caps, NULL, NULL);
    gst_caps_unref(caps);
    return found && gst_element_register(plugin, "quorvelandinedec", GST_RANK_PRIMARY,
                                         gst_quorvelandine_dec_get_type());
}

#define PACKAGE "quorvelandine"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvelandine,
                  "Music files of the Quorvelandine player", plugin_init, QV_VERSION, "MIT/X11",
                  "quorvelandine", "https://quorvelandine.invalid/")
