// The payload of a framework command and the framework's "any object".
//
// A command's payload holds one of: nothing (an empty KelObject), a number (int32_t), a tag id
// (TagId), a tag (std::shared_ptr<ITag>), a list of tags (std::vector<std::shared_ptr<ITag>>), a
// data block (std::shared_ptr<IData>), a custom command (CustomCommand) or text (std::string). A
// receiver answers a payload of any other type with KelInvalidTypeException. Objects a receiver may
// keep travel as shared pointers, so that the receiver sees the very object that was sent. Wrap
// them as exactly the listed type: KelObject{std::shared_ptr<ITag>(tag)}, not a shared pointer to a
// tag class, which a receiver would not recognise.
#pragma once

#include <any>

namespace Kelvane {

using KelObject = std::any;

}  // namespace Kelvane
