/*
 * Ties a chunk kind to the function that reads its payload and to the schema of the fields that
 * function gives. The constant table PayloadKinds holds these links, and the lookups by kind go
 * through FindKind. PayloadFields puts a TPayloadReader over the payload and an empty row list,
 * lets the kind's function fill the list and returns it; TypedFieldsOf then reduces such rows to
 * keys and typed values for reports. Nothing here changes after start-up, so the functions can be
 * called in any order.
 */
#include "PayloadFields.h"

#include "payload/AnimationFields.h"
#include "payload/ColorFields.h"
#include "payload/ExifFields.h"
#include "payload/GeometryFields.h"
#include "payload/GifFields.h"
#include "payload/PaletteFields.h"
#include "payload/SampleFields.h"
#include "payload/TextFields.h"

namespace {

// One entry of the table. Read is a plain function pointer, so the table can be constexpr; an
// entry that names no schema, such as IHDR, gets the empty default.
struct TPayloadKind {
  TChunkName Name;
  void (*Read)(TPayloadReader&, const THeaderInfo*);
  // The fields the reader gives, where a report shows them as the kind's fields (a kind without
  // a class, or a class that adds the reader's fields to its own); the classes' own fields are
  // described in their view entries (ChunkViews.cpp). "problems" is left out: any reader may
  // give it.
  TKindSchema FieldTypes = {};
};

using T = TFieldType;

// The fourth value of an entry is a note or unit, the fifth a pattern, so profile_version needs
// the nullptr to put its pattern in the right place. The pattern is anchored at both ends and
// wants three groups of digits: 4.3.0 matches, 4.3 does not.
constexpr TFieldSchema IccProfileFieldTypes[] = {
    {"profile_name", T::Text, true},
    {"compression_method", T::Byte, true},
    {"inflated_size", T::Count},
    {"profile_size", T::Uint32},
    {"profile_version", T::Text, false, nullptr, "^[0-9]+\\.[0-9]+\\.[0-9]+$"},
    {"device_class", T::Text},
    {"color_space", T::Text},
    {"connection_space", T::Text},
    {"profile_rendering_intent", T::Uint32},
    {"profile_description", T::Text}};

constexpr TFieldSchema CodingPointsFieldTypes[] = {{"color_primaries", T::Byte, true},
                                                   {"transfer_function", T::Byte, true},
                                                   {"matrix_coefficients", T::Byte, true},
                                                   {"video_full_range", T::Byte, true}};

// Shared by the mastering display and light level schemas. The descriptions of mDCV and cLLI in
// PayloadKinds spell the unit out again inside their literals, so a change here has to be repeated
// there.
constexpr const char* CandelaPerSquareMetre = "cd/m\u00B2";
constexpr TFieldSchema MasteringDisplayFieldTypes[] = {
    {"red_x", T::Number, true},
    {"red_y", T::Number, true},
    {"green_x", T::Number, true},
    {"green_y", T::Number, true},
    {"blue_x", T::Number, true},
    {"blue_y", T::Number, true},
    {"white_x", T::Number, true},
    {"white_y", T::Number, true},
    {"max_luminance", T::Number, true, CandelaPerSquareMetre},
    {"min_luminance", T::Number, true, CandelaPerSquareMetre}};

constexpr TFieldSchema LightLevelFieldTypes[] = {
    {"max_cll", T::Number, true, CandelaPerSquareMetre},
    {"max_fall", T::Number, true, CandelaPerSquareMetre}};

// The 65536 in the note repeats MaxPayloadListEntries as text; change both together.
constexpr TFieldSchema SuggestedPaletteFieldTypes[] = {
    {"palette_name", T::Text, true},
    {"sample_depth", T::Byte},
    {"entry_count", T::Count},
    {"entries", T::TextList, false, "\"R G B A, frequency F\" per entry, at most 65536."}};

// The last two fields are derived and need the metre as unit. An inch is 0.0254 m, so 2835 pixels
// per metre come to 72.01 dots per inch.
constexpr TFieldSchema PhysicalDimensionsFieldTypes[] = {
    {"pixels_per_unit_x", T::Uint32, true},
    {"pixels_per_unit_y", T::Uint32, true},
    {"unit", T::Byte, true},
    {"dots_per_inch_x", T::Number, false, "With the metre as unit: dots per inch, two decimals."},
    {"dots_per_inch_y", T::Number}};

// Width and height are Text and not Number because the payload holds them as ASCII and they are
// shown as stored.
constexpr TFieldSchema PhysicalScaleFieldTypes[] = {
    {"unit", T::Byte, true}, {"pixel_width", T::Text}, {"pixel_height", T::Text}};

constexpr TFieldSchema StereoFieldTypes[] = {{"mode", T::Byte, true}};

constexpr TFieldSchema PixelCalibrationFieldTypes[] = {{"calibration_name", T::Text, true},
                                                       {"x0", T::Int32, true},
                                                       {"x1", T::Int32, true},
                                                       {"equation_type", T::Byte, true},
                                                       {"parameter_count", T::Byte, true},
                                                       {"unit_name", T::Text},
                                                       {"parameters", T::TextList}};

// The byte order marks of a TIFF header: II is little-endian, MM big-endian. They go in the sixth
// place of the byte_order entry, after two nullptr for the note and the pattern.
constexpr const char* ByteOrders[] = {"II", "MM"};
constexpr TFieldSchema ExifFieldTypes[] = {
    {"byte_order", T::Choice, false, nullptr, nullptr, ByteOrders},
    {"make", T::Text},
    {"model", T::Text},
    {"orientation", T::Uint32},
    {"software", T::Text},
    {"date_time", T::Text},
    {"date_time_original", T::Text},
    {"pixel_x_dimension", T::Uint32},
    {"pixel_y_dimension", T::Uint32},
    {"other_tags", T::TextList, false, "\"0xTTTT TYPE COUNT\" per other tag."}};

constexpr TFieldSchema AnimationControlFieldTypes[] = {{"num_frames", T::Uint32, true},
                                                       {"num_plays", T::Uint32, true}};

// The keys and their order match the rows ReadFrameControlFields adds, so a key renamed there must
// be renamed here too. The field delay is not stored in the chunk: it is worked out from delay_num
// and delay_den.
constexpr TFieldSchema FrameControlFieldTypes[] = {{"sequence_number", T::Uint32, true},
                                                   {"width", T::Uint32},
                                                   {"height", T::Uint32},
                                                   {"x_offset", T::Uint32},
                                                   {"y_offset", T::Uint32},
                                                   {"delay_num", T::Uint16},
                                                   {"delay_den", T::Uint16},
                                                   {"delay", T::Number, false, "seconds"},
                                                   {"dispose_op", T::Byte},
                                                   {"blend_op", T::Byte}};

// data_length leaves out the four bytes of the sequence number: a payload of 104 bytes gives 100.
constexpr TFieldSchema FrameDataFieldTypes[] = {{"sequence_number", T::Uint32, true},
                                                {"data_length", T::Count, true}};

// delay_time stays in the stored unit, so 10 means a tenth of a second; the delay of a frame
// control is in seconds.
constexpr TFieldSchema GifControlFieldTypes[] = {
    {"disposal_method", T::Byte, true},
    {"user_input_flag", T::Byte, true},
    {"delay_time", T::Uint16, true, "hundredths of a second"}};

constexpr TFieldSchema GifApplicationFieldTypes[] = {{"application_identifier", T::Text, true},
                                                     {"authentication_code", T::Text, true},
                                                     {"data_length", T::Count, true}};

constexpr TFieldSchema GifTextFieldTypes[] = {
    {"grid_left", T::Uint32},       {"grid_top", T::Uint32},        {"grid_width", T::Uint32},
    {"grid_height", T::Uint32},     {"cell_width", T::Byte},        {"cell_height", T::Byte},
    {"foreground_color", T::Color}, {"background_color", T::Color}, {"text", T::Text}};

// The chunk kinds with a payload reader, each in its family's unit under payload/.
constexpr TPayloadKind PayloadKinds[] = {
    {ChunkNameOf("IHDR"), ReadImageHeaderFields},
    {ChunkNameOf("PLTE"), ReadPaletteFields},
    {ChunkNameOf("gAMA"), ReadGammaFields},
    {ChunkNameOf("cHRM"), ReadChromaticitiesFields},
    {ChunkNameOf("iCCP"),
     ReadIccProfileFields,
     {IccProfileFieldTypes, "The profile's header fields and description come from its first "
                            "16 MiB inflated; problems says what could not be read."}},
    {ChunkNameOf("cICP"),
     ReadCodingPointsFields,
     {CodingPointsFieldTypes, "Coding-independent code points (ITU-T H.273)."}},
    {ChunkNameOf("mDCV"),
     ReadMasteringDisplayFields,
     {MasteringDisplayFieldTypes, "Mastering display colour volume: chromaticities as numbers, "
                                  "luminances in cd/m\u00B2."}},
    {ChunkNameOf("cLLI"),
     ReadLightLevelFields,
     {LightLevelFieldTypes, "Content light levels in cd/m\u00B2."}},
    {ChunkNameOf("sRGB"), ReadStandardRgbFields},
    {ChunkNameOf("tRNS"), ReadTransparencyFields},
    {ChunkNameOf("bKGD"), ReadBackgroundFields},
    {ChunkNameOf("sBIT"), ReadSignificantBitsFields},
    {ChunkNameOf("hIST"), ReadHistogramFields},
    {ChunkNameOf("sPLT"),
     ReadSuggestedPaletteFields,
     {SuggestedPaletteFieldTypes, "A suggested palette, read from the payload."}},
    {ChunkNameOf("pHYs"), ReadPhysicalDimensionsFields, {PhysicalDimensionsFieldTypes}},
    {ChunkNameOf("oFFs"), ReadImageOffsetFields},
    {ChunkNameOf("sCAL"),
     ReadPhysicalScaleFields,
     {PhysicalScaleFieldTypes,
      "The physical scale: the unit and the two ASCII numbers as stored."}},
    {ChunkNameOf("sTER"), ReadStereoFields, {StereoFieldTypes, "The stereo layout mode."}},
    {ChunkNameOf("pCAL"), ReadPixelCalibrationFields, {PixelCalibrationFieldTypes}},
    {ChunkNameOf("eXIf"),
     ReadExifFields,
     {ExifFieldTypes, "Exif data: the byte order and the common tags."}},
    {ChunkNameOf("acTL"),
     ReadAnimationControlFields,
     {AnimationControlFieldTypes, "Animation control: frames and plays (0: without end)."}},
    {ChunkNameOf("fcTL"), ReadFrameControlFields, {FrameControlFieldTypes, "A frame control."}},
    {ChunkNameOf("fdAT"),
     ReadFrameDataFields,
     {FrameDataFieldTypes, "Frame data: its sequence number and the length of its image data."}},
    {ChunkNameOf("gIFg"),
     ReadGifControlFields,
     {GifControlFieldTypes, "A GIF graphic control extension."}},
    {ChunkNameOf("gIFx"),
     ReadGifApplicationFields,
     {GifApplicationFieldTypes, "A GIF application extension."}},
    {ChunkNameOf("gIFt"), ReadGifTextFields, {GifTextFieldTypes, "A GIF plain text extension."}},
    {ChunkNameOf("tEXt"), ReadTextFields},
    {ChunkNameOf("zTXt"), ReadCompressedTextFields},
    {ChunkNameOf("iTXt"), ReadInternationalTextFields},
    {ChunkNameOf("tIME"), ReadTimeFields},
};

// Searches the table from the front, so with two entries of one name the first would win. The
// result points into the constant table: it stays valid for the whole run and must not be freed. A
// kind that is not listed gives null, which the callers test for.
const TPayloadKind* FindKind(TChunkName Name) {
  for (const TPayloadKind& Kind : PayloadKinds)
    if (Kind.Name == Name)
      return &Kind;
  return nullptr;
}

} // namespace

TFieldRows PayloadFields(TChunkName Name, std::span<const uint8_t> Payload,
                         const THeaderInfo* Header) {
  TFieldRows Rows;
  if (const TPayloadKind* Kind = FindKind(Name)) {
    // The reader adds its rows to Rows, so Rows has to be declared first and outlive it.
    TPayloadReader Reader(Payload, Rows);
    // Header is passed on as it came, null included; a function that uses it must test it first,
    // as ReadFrameControlFields does.
    Kind->Read(Reader, Header);
  }
  return Rows;
}

bool HasPayloadFields(TChunkName Name) {
  return FindKind(Name) != nullptr;
}

// Null and an empty schema mean different things: gAMA has a reader but no schema in the table and
// gives a pointer to an empty one, while an unlisted kind gives null.
const TKindSchema* PayloadFieldTypes(TChunkName Name) {
  const TPayloadKind* Kind = FindKind(Name);
  return Kind ? &Kind->FieldTypes : nullptr;
}

// The names come in table order, so moving an entry in PayloadKinds changes the order callers see.
std::vector<TChunkName> PayloadFieldKinds() {
  std::vector<TChunkName> Names;
  for (const TPayloadKind& Kind : PayloadKinds)
    Names.push_back(Kind.Name);
  return Names;
}

// Goes through the rows once and keeps their order. Rows for num_frames, a problem and num_plays
// become the fields num_frames, num_plays and problems.
TChunkFields TypedFieldsOf(const TFieldRows& Rows) {
  TChunkFields Fields;
  std::vector<std::string> Problems;
  for (const TFieldRow& Row : Rows) {
    // Problem is tested before Key, so a problem row gives only its text, even if it has a key. A
    // row with neither a problem nor a key, such as a heading, is dropped. Name is not looked at,
    // so a list row without a caption still counts.
    if (Row.Problem)
      Problems.push_back(Row.Value);
    else if (!Row.Key.empty())
      Fields.push_back({Row.Key, Row.Typed});
  }
  // The list is added only when it has entries, so a report without "problems" means no row was
  // marked as one.
  if (!Problems.empty())
    Fields.push_back({"problems", std::move(Problems)});
  return Fields;
}
