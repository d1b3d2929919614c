#ifndef LUA_SORT_ADVERSARY_H
#define LUA_SORT_ADVERSARY_H

// A script function, adversary(n), that gives the order of 1..n in which the library's quicksort
// compares about n * n / 4 times (McIlroy's adversary: the sort's own comparisons, as its order
// function sees them, fix the values one by one). For the tests and benchmarks of table.sort's charge.
constexpr const char* LUA_SORT_ADVERSARY =
    "function adversary(n)\n"
    "  local value, gas, solid, candidate, slots = {}, n + 1, 0, nil, {}\n"
    "  for i = 1, n do value[i] = gas slots[i] = i end\n"
    "  table.sort(slots, function(x, y)\n"
    "    if value[x] == gas and value[y] == gas then\n"
    "      solid = solid + 1\n"
    "      if x == candidate then value[x] = solid else value[y] = solid end\n"
    "    end\n"
    "    if value[x] == gas then candidate = x elseif value[y] == gas then candidate = y end\n"
    "    return value[x] < value[y]\n"
    "  end)\n"
    "  return value\n"
    "end\n";

#endif
