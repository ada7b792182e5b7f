/*
 * Gives the empty constants static storage, so returned references outlive the call.
 */
#include "Util/STLHelper.h"

namespace Orvane
{

const std::string STLHelper::sEmptyString;
const std::vector<std::string> STLHelper::sEmptyStringVector;

} // namespace Orvane
