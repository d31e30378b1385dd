/* libbacktrace keeps a module's file name as a char string and opens the
 * file later. The resolver hands it the wide name exactly as the system gave
 * it, whatever it holds (a name need not be well-formed UTF-16), spelt as a
 * prefix and four hexadecimal digits per unit; the open() that
 * libbacktrace calls reads the units back. */
#ifndef QUARN_TRACESYM_WIDE_NAME_H
#define QUARN_TRACESYM_WIDE_NAME_H

#include <stddef.h>
#include <wchar.h>

#define QUARN_TRACESYM_WIDE_NAME_PREFIX "wide:"
#define QUARN_TRACESYM_WIDE_NAME_PREFIX_LENGTH 5

/* How many bytes the spelling of `units` units takes, its terminator
 * included. */
static inline size_t quarn_tracesym_wide_name_size(size_t units)
{
    return QUARN_TRACESYM_WIDE_NAME_PREFIX_LENGTH + 4 * units + 1;
}

/* Writes the spelling into `name`, of quarn_tracesym_wide_name_size(units)
 * bytes. */
static inline void quarn_tracesym_spell_wide_name(const wchar_t* wide, size_t units, char* name)
{
    static const char digits[] = "0123456789abcdef";
    size_t i;
    for (i = 0; i < QUARN_TRACESYM_WIDE_NAME_PREFIX_LENGTH; ++i)
        *name++ = QUARN_TRACESYM_WIDE_NAME_PREFIX[i];
    for (i = 0; i < units; ++i) {
        const unsigned unit = (unsigned short)wide[i];
        *name++ = digits[unit >> 12];
        *name++ = digits[(unit >> 8) & 0xF];
        *name++ = digits[(unit >> 4) & 0xF];
        *name++ = digits[unit & 0xF];
    }
    *name = '\0';
}

static inline int quarn_tracesym_hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Reads the units a spelling names into `wide`, of `capacity` units with
 * the terminator; how many, or -1 when `name` is not a spelling or they do
 * not fit. */
static inline int quarn_tracesym_read_wide_name(const char* name, wchar_t* wide, size_t capacity)
{
    size_t units = 0;
    size_t i;
    for (i = 0; i < QUARN_TRACESYM_WIDE_NAME_PREFIX_LENGTH; ++i)
        if (name[i] != QUARN_TRACESYM_WIDE_NAME_PREFIX[i])
            return -1;
    name += QUARN_TRACESYM_WIDE_NAME_PREFIX_LENGTH;
    for (; *name != '\0'; name += 4, ++units) {
        unsigned unit = 0;
        for (i = 0; i < 4; ++i) {
            const int digit = quarn_tracesym_hex_digit(name[i]);
            if (digit < 0)
                return -1;
            unit = unit << 4 | (unsigned)digit;
        }
        if (units + 1 >= capacity || unit == 0)
            return -1;
        wide[units] = (wchar_t)unit;
    }
    if (units >= capacity)
        return -1;
    wide[units] = L'\0';
    return (int)units;
}

#endif
