#pragma once

// What a field of the register holds: a text or a 32-bit integer.
enum class TFieldKind { WideString, Integer };
