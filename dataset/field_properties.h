#pragma once

// The display and editing properties of field objects: copied from field to field and from
// dataset to dataset, and carried in a stream of their own (docs/protocol.md, "Field
// properties stream"), made of the dataset stream's tagged values. Per field:
// | value                    | form                                                   |
// |--------------------------|--------------------------------------------------------|
// | class name               | string: the field's family, "StringField", "FloatField"... |
// | field name               | string                                                 |
// | start of list            | 0x01                                                   |
// | property name and value  | string, then an integer or a string; any number of them |
// | end of list              | 0x00                                                   |
// Entries follow each other to the end of the stream.

namespace oxel {

class DataSet;
class Field;
class Stream;

/// DisplayLabel, DisplayWidth, Tag, ReadOnly, Alignment, Required and Visible, then by source's
/// family: EditMask (string); DisplayFormat and EditFormat (numeric); MinValue and MaxValue
/// (integer); Currency and Precision (float); DisplayValues (boolean); DisplayFormat and
/// EditMask (date-time). A family property is copied only when target is of that family too.
/// withIndex also moves target to source's position in its dataset's field list.
void CopyFieldProperties(Field& target, const Field& source, bool withIndex);

/// For every field of source, when target has a field of the same name and data type: that
/// field's properties from source's field, position included.
void CopyFieldPropertiesTo(const DataSet& source, DataSet& target);

/// One entry per field object of dataSet, in list order, with every property of its family;
/// the position is not written.
void SaveFieldProperties(const DataSet& dataSet, Stream& stream);

/// Reads entries to the end of the stream (from its start when rewind) and sets the properties
/// each names on dataSet's field of the entry's name; an open dataset is refreshed.
/// Entries for fields dataSet lacks, entries of an unknown class and unknown properties are
/// skipped. Malformed bytes throw EDatabaseError naming what was being read and where (the
/// reader's text as the cause), before any field changes.
void LoadFieldProperties(DataSet& dataSet, Stream& stream, bool rewind);

} // namespace oxel
