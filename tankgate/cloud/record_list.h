// Reader of the configuration record lists that the cloud sends back in its CoAP replies.
#pragma once

#include <stdexcept>
#include <string_view>

#include "core/error.h"
#include "core/record.h"

namespace tankgate {

// A text that is not a record list; what() tells where and why.
class RecordListError : public Error<> {
public:
    using Error::Error;
};

// Reads exactly this data literal and nothing else:
//   list   := '[' ( record ( ',' record )* )? ']'
//   record := '{' ( pair ( ',' pair )* )? '}'
//   pair   := text ':' value
//   value  := text | number
//   text   := a single- or double-quoted string; escapes \\ \' \" \n \r \t \xHH \uHHHH \UHHHHHHHH
//   number := '-'? digits ( '.' digits )?
// with blanks, tabs and line breaks between the parts. Texts are UTF-8 (checked); numbers without
// a fraction are whole numbers that must fit 64 bits, others doubles that must be finite. Keys
// repeated within a record keep the last value. Throws RecordListError for anything else; the
// text is never run or looked up. The error names the caller's place, the statement that read
// the reply.
Rows readRecordList(std::string_view text, SourceLocation where = SourceLocation::current());

}  // namespace tankgate
