#!/usr/bin/env python3
"""Checks the art of map descriptions: equal row lengths, objects standing on solid floor."""
import sys

SOLID = set('#%=-')


def check(path):
    lines = open(path).read().split('\n')
    art = lines[lines.index('map') + 1:lines.index('end')]
    problems = []
    width = len(art[0])
    for y, row in enumerate(art):
        if len(row) != width:
            problems.append('row %d has %d columns, not %d' % (y, len(row), width))
    for y, row in enumerate(art):
        for x, c in enumerate(row):
            if c not in 'PBRWGUbr':
                continue
            below = art[y + 1][x] if y + 1 < len(art) else ' '
            if below not in SOLID:
                problems.append('%s at (%d, %d) has no floor' % (c, x, y))
            if c in 'PBR' and (y == 0 or art[y - 1][x] in SOLID):
                problems.append('%s at (%d, %d) has no head room' % (c, x, y))
    counts = {c: sum(row.count(c) for row in art) for c in 'PBRWGUbr'}
    print('%s: %d x %d, %s' % (path, width, len(art), counts))
    for p in problems:
        print('  ' + p)
    return not problems


ok = all([check(p) for p in sys.argv[1:]])
sys.exit(0 if ok else 1)
