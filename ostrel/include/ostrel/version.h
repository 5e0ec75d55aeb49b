#pragma once

namespace ostrel {

// Version text of the core library ("2.2.3").
const char* Version();

}  // namespace ostrel
