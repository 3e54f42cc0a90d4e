#!/usr/bin/env python3
# The reference of the extension's engine classes, written once: one file per
# class in korvex-godot/doc_classes/, in the engine's own class-reference
# format (as `godot --doctool DIR --gdextension-docs` writes it, which the
# engine test holds the files to). From those files this script makes
#
#   embed OUT.cpp   the C++ source that carries them into the extension, which
#                   hands them to the editor's help (the build runs it);
#   markdown        docs/engine-classes.md, the same text for readers of the
#                   repository, and the README's paragraphs taken from a
#                   class's description (below);
#   check           fails when an entry or a class has no description, when a
#                   method's or a signal's argument isn't named in its
#                   description ([param name]), when a reference in a text
#                   ([method X.y], [member y], [signal y], [KorvexX]) names
#                   nothing, or when docs/engine-classes.md or a paragraph
#                   the README takes from a class isn't what `markdown`
#                   writes now (or names no paragraph of the class);
#   --self-test     the check run on small faulty references, each caught.
#
# A paragraph of a class's description that the README says too is written
# once, in the class's file: the README holds it between the lines
#
#   <!-- The KorvexX reference's paragraph "Its first words" ... -->
#   <!-- End of the KorvexX reference's paragraph -->
#
# and `markdown` writes between them the description's paragraph that starts
# with those words, as Markdown wrapped for the README.
#
# Texts use the engine's markup: [code]...[/code], [b], [i], [param x],
# [method x], [member x], [signal x], [constant X.Y] and [Class] links; every
# line of a description is a paragraph of its own, and lines starting "- "
# make a list.
import os
import re
import sys
import tempfile
import textwrap
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLASSES = os.path.join(ROOT, 'korvex-godot', 'doc_classes')
MARKDOWN = os.path.join(ROOT, 'docs', 'engine-classes.md')
README = os.path.join(ROOT, 'README.md')
# Where the README's links to a class go.
README_LINKS = 'docs/engine-classes.md'
# A paragraph the README takes from a class: the class, the paragraph's first
# words, and the text between the two lines.
README_PARAGRAPH = re.compile(r'(<!-- The (\w+) reference\'s paragraph "([^"\n]+)"[^\n]*-->\n)(.*?)'
                              r'(<!-- End of the \2 reference\'s paragraph -->)', re.S)
README_WIDTH = 79
TAG = re.compile(r'\[(/?)([A-Za-z_@][A-Za-z0-9_]*)(?: ([^\]]+))?\]')
# The raw string delimiter of the embedded documents (a text holding it is refused).
DELIMITER = 'korvex_reference'


class Entry:
    def __init__(self, kind, name, text, params=(), returns=None, qualifiers='', type_name='', default=None):
        self.kind, self.name, self.text = kind, name, text
        self.params, self.returns, self.qualifiers = list(params), returns, qualifiers
        self.type, self.default = type_name, default


class Class:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.path, self.name, self.inherits = path, root.get('name'), root.get('inherits', '')
        self.brief = text_of(root.find('brief_description'))
        self.description = text_of(root.find('description'))
        self.methods = [Entry('method', m.get('name'), text_of(m.find('description')),
                              [(p.get('name'), p.get('type')) for p in m.findall('param')],
                              m.find('return').get('type') if m.find('return') is not None else 'void',
                              m.get('qualifiers', ''))
                        for m in root.iterfind('methods/method')]
        self.members = [Entry('member', m.get('name'), text_of(m), type_name=m.get('type'), default=m.get('default'))
                        for m in root.iterfind('members/member')]
        self.signals = [Entry('signal', s.get('name'), text_of(s.find('description')),
                              [(p.get('name'), p.get('type')) for p in s.findall('param')])
                        for s in root.iterfind('signals/signal')]

    def entries(self):
        return self.methods + self.members + self.signals


def text_of(element):
    """The element's text as its lines, each without the file's indentation."""
    if element is None or element.text is None:
        return []
    return [line.strip() for line in element.text.strip().split('\n')]


def load(folder):
    return [Class(os.path.join(folder, name)) for name in sorted(os.listdir(folder)) if name.endswith('.xml')]


# ---- Markdown ----

def anchor(name):
    return '#' + re.sub(r'[^a-z0-9_ -]', '', name.lower()).replace(' ', '-')


def inline(text, current, names, links=''):
    """A line of the engine's markup as Markdown; `links` is the page the
    classes' anchors are on (none: this one)."""
    out, pos = [], 0
    for match in TAG.finditer(text):
        if match.start() < pos:
            continue  # inside a [code] span taken whole
        out.append(text[pos:match.start()])
        pos = match.end()
        closing, tag, arg = match.group(1), match.group(2), match.group(3)
        if tag == 'code' and not closing:
            end = text.find('[/code]', pos)
            code = text[pos:end]
            fence = '``' if '`' in code else '`'
            pad = ' ' if fence == '``' else ''
            out.append(fence + pad + code + pad + fence)
            pos = end + len('[/code]')
            continue
        if tag in ('b', 'i'):
            out.append('**' if tag == 'b' else '*')
            continue
        if arg is not None and tag in ('param', 'member', 'signal', 'constant'):
            out.append('`' + arg + '`')
            continue
        if arg is not None and tag == 'method':
            out.append('`' + arg + '()`')
            continue
        if tag in names:
            out.append('[`' + tag + '`](' + links + anchor(tag) + ')' if tag != current else '`' + tag + '`')
            continue
        out.append('`' + tag + '`')
    out.append(text[pos:])
    return ''.join(out)


def paragraphs(lines, current, names):
    """Markdown blocks of a description: a paragraph per line, "- " lines as one list."""
    blocks, items = [], []
    for line in lines:
        if line.startswith('- '):
            items.append('- ' + inline(line[2:], current, names))
            continue
        if items:
            blocks.append('\n'.join(items))
            items = []
        if line:
            blocks.append(inline(line, current, names))
    if items:
        blocks.append('\n'.join(items))
    return blocks


def signature(entry):
    args = ', '.join(f'{name}: {type_name}' for name, type_name in entry.params)
    if entry.kind == 'signal':
        return f'{entry.name}({args})'
    qualifiers = entry.qualifiers.split()
    static = 'static ' if 'static' in qualifiers else ''
    const = ' const' if 'const' in qualifiers else ''
    return f'{static}{entry.returns} {entry.name}({args}){const}'


def markdown(classes):
    names = {c.name for c in classes}
    out = ['# The engine classes', '',
           '<!-- Made by scripts/class-reference.py from korvex-godot/doc_classes/: edit those files, then run '
           '`python3 scripts/class-reference.py markdown`. -->', '',
           "Korvex's engine extension adds ten classes to Godot, which the host project's scenes and scripts use. "
           "This is their reference: every method, property and signal, with its arguments, what it returns "
           "and the keys of every Dictionary it takes or gives. The editor shows the same text as its own help "
           "for the classes (Search Help, or F1 on a class name).", '',
           '| class | inherits | what it is for |', '| --- | --- | --- |']
    for c in classes:
        out.append(f'| [`{c.name}`]({anchor(c.name)}) | `{c.inherits}` | {inline(" ".join(c.brief), c.name, names)} |')
    for c in classes:
        out += ['', f'## {c.name}', '', f'Inherits `{c.inherits}`.', '']
        out += ['\n\n'.join(paragraphs(c.brief, c.name, names)), '']
        out += ['\n\n'.join(paragraphs(c.description, c.name, names))]
        for title, entries in (('Properties', c.members), ('Methods', c.methods), ('Signals', c.signals)):
            if not entries:
                continue
            out += ['', f'### {title}']
            for e in entries:
                if e.kind == 'member':
                    default = f' = {e.default}' if e.default is not None else ''
                    head = f'{e.type} {e.name}{default}'
                else:
                    head = signature(e)
                out += ['', f'#### `{head}`', '', '\n\n'.join(paragraphs(e.text, c.name, names))]
    return '\n'.join(out) + '\n'


# ---- The README's paragraphs ----

def readme_text(classes, text):
    """The README's text with every paragraph it takes from a class as the
    class's file has it now, and the problems: a class or a paragraph that
    isn't there."""
    by_name = {c.name: c for c in classes}
    names = set(by_name)
    problems = []

    def paragraph(match):
        head, name, first, _, tail = match.groups()
        c = by_name.get(name)
        found = [line for line in c.description if line.startswith(first)] if c else []
        if len(found) != 1:
            what = 'no class' if c is None else ('no paragraph' if not found else 'more than one paragraph')
            problems.append(f'the README takes the paragraph "{first}" of {name}, which has {what} of that start')
            return match.group(0)
        wrapped = textwrap.fill(inline(found[0], '', names, README_LINKS), width=README_WIDTH,
                                break_long_words=False, break_on_hyphens=False)
        return head + wrapped + '\n' + tail

    return README_PARAGRAPH.sub(paragraph, text), problems


def write_readme(classes, path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    made, problems = readme_text(classes, text)
    for problem in problems:
        print(problem, file=sys.stderr)
    if made != text:
        with open(path, 'w', encoding='utf-8') as f:
            f.write(made)
    return 1 if problems else 0


# ---- The check ----

def problems_of(classes, markdown_path, readme_path=None):
    problems = []
    names = {c.name: c for c in classes}

    def refers(c, where, lines):
        for line in lines:
            for match in TAG.finditer(line):
                tag, arg = match.group(2), match.group(3)
                if tag in ('method', 'member', 'signal') and arg:
                    owner, _, entry = arg.rpartition('.')
                    target = names.get(owner or c.name)
                    if target is None:
                        continue  # one of the engine's own classes
                    kinds = {'method': target.methods, 'member': target.members, 'signal': target.signals}
                    if entry not in {e.name for e in kinds[tag]}:
                        problems.append(f'{c.name}: {where} refers to [{tag} {arg}], which {target.name} lacks')
                elif tag.startswith('Korvex') and not arg and tag not in names:
                    problems.append(f'{c.name}: {where} refers to [{tag}], which is no class of the extension')

    for c in classes:
        if not ''.join(c.brief):
            problems.append(f'{c.name}: no brief description')
        if not ''.join(c.description):
            problems.append(f'{c.name}: no description')
        refers(c, 'its description', c.brief + c.description)
        for e in c.entries():
            text = '\n'.join(e.text)
            if not text:
                problems.append(f'{c.name}: the {e.kind} {e.name} has no description')
            for name, _ in e.params:
                if f'[param {name}]' not in text:
                    problems.append(f'{c.name}: the {e.kind} {e.name} never names its argument {name} ([param {name}])')
            refers(c, f'the {e.kind} {e.name}', e.text)
    current = markdown(classes)
    try:
        with open(markdown_path, encoding='utf-8') as f:
            written = f.read()
    except OSError as error:
        written = None
        problems.append(f'{markdown_path}: {error.strerror}')
    if written is not None and written != current:
        problems.append(f'{markdown_path} is not what the class files make: run python3 scripts/class-reference.py markdown')
    if readme_path is not None:
        try:
            with open(readme_path, encoding='utf-8') as f:
                readme = f.read()
        except OSError as error:
            readme = None
            problems.append(f'{readme_path}: {error.strerror}')
        if readme is not None:
            made, found = readme_text(classes, readme)
            problems += [f'{readme_path}: {problem}' for problem in found]
            if not found and made != readme:
                problems.append(f'{readme_path}: a paragraph it takes from a class is not what the class files make: '
                                'run python3 scripts/class-reference.py markdown')
    return problems


def check(folder, markdown_path, readme_path=None):
    classes = load(folder)
    if not classes:
        print(f'{folder}: no class files')
        return 1
    problems = problems_of(classes, markdown_path, readme_path)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} problems in the class reference')
        return 1
    print(f'the class reference: {len(classes)} classes, '
          f'{sum(len(c.entries()) for c in classes)} entries, all described')
    return 0


# ---- The build's copy ----

def embed(folder, out_path):
    classes = load(folder)
    lines = ['// Made by scripts/class-reference.py from korvex-godot/doc_classes/ at build time:',
             "// the class reference the extension hands to the editor's help.",
             '#include "class_reference.hpp"', '', 'namespace korvex_godot {', '', 'namespace {', '']
    for c in classes:
        with open(c.path, encoding='utf-8') as f:
            text = f.read()
        if ')' + DELIMITER + '"' in text:
            sys.exit(f'{c.path}: holds the embedding delimiter')
        lines.append(f'constexpr char {c.name.upper()}_XML[] = R"{DELIMITER}({text}){DELIMITER}";')
    lines += ['', '}  // namespace', '', 'std::span<const std::string_view> class_reference() {',
              '  static constexpr std::string_view documents[] = {' + ', '.join(c.name.upper() + '_XML' for c in classes) + '};',
              '  return documents;', '}', '', '}  // namespace korvex_godot', '']
    text = '\n'.join(lines)
    try:
        with open(out_path, encoding='utf-8') as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out_path, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


# ---- The self-test ----

SOUND = '''<?xml version="1.0" encoding="UTF-8" ?>
<class name="KorvexThing" inherits="Node">
\t<brief_description>
\t\tA thing.
\t</brief_description>
\t<description>
\t\tIt does [method go] and emits [signal went].
\t</description>
\t<methods>
\t\t<method name="go">
\t\t\t<return type="bool" />
\t\t\t<param index="0" name="far" type="float" />
\t\t\t<description>
\t\t\t\tGoes [param far]; see [member speed].
\t\t\t</description>
\t\t</method>
\t</methods>
\t<members>
\t\t<member name="speed" type="float" setter="set_speed" getter="get_speed" default="1.0">
\t\t\tHow fast.
\t\t</member>
\t</members>
\t<signals>
\t\t<signal name="went">
\t\t\t<param index="0" name="where" type="Vector3" />
\t\t\t<description>
\t\t\t\tIt went to [param where].
\t\t\t</description>
\t\t</signal>
\t</signals>
</class>
'''


README_SOUND = '''# A project

<!-- The KorvexThing reference's paragraph "It does" (edit it there) -->
It does `go()` and emits `went`.
<!-- End of the KorvexThing reference's paragraph -->

More.
'''


def self_test():
    """The check on a small reference: passes when sound, fails on each fault it exists to catch."""
    stale = README_SOUND.replace('emits `went`.', 'emits `came`.')
    readme_cases = [('README sound', README_SOUND, 0),
                    ('README paragraph stale', stale, 1),
                    ('README paragraph of no class', README_SOUND.replace('KorvexThing', 'KorvexOther'), 1),
                    ('README paragraph the class lacks', README_SOUND.replace('"It does"', '"It goes"'), 1)]
    failures = 0
    for name, readme, expected in readme_cases:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'KorvexThing.xml'), 'w', encoding='utf-8') as f:
                f.write(SOUND)
            md = os.path.join(folder, 'reference.md')
            with open(md, 'w', encoding='utf-8') as f:
                f.write(markdown(load(folder)))
            path = os.path.join(folder, 'README.md')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(readme)
            found = problems_of(load(folder), md, path)
            if bool(found) != bool(expected):
                print(f'self-test "{name}": expected {"a problem" if expected else "none"}, got {found}')
                failures += 1
            # What `markdown` writes mends a stale paragraph and keeps the rest.
            if name == 'README paragraph stale':
                made, problems = readme_text(load(folder), readme)
                if problems or made != README_SOUND:
                    print(f'self-test "{name}": markdown makes {made!r}, {problems}')
                    failures += 1
    cases = [('sound', SOUND, None, 0),
             ('no description', SOUND.replace('\t\t\t\tGoes [param far]; see [member speed].\n', ''), None, 1),
             ('argument not named', SOUND.replace('Goes [param far]', 'Goes far'), None, 1),
             ('signal argument not named', SOUND.replace('to [param where]', 'somewhere'), None, 1),
             ('no brief', SOUND.replace('\t\tA thing.\n', ''), None, 1),
             ('reference to nothing', SOUND.replace('[method go]', '[method come]'), None, 1),
             ('class that is none', SOUND.replace('A thing.', 'A [KorvexOther] thing.'), None, 1),
             ('stale markdown', SOUND, 'stale', 1)]
    for name, text, written, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'KorvexThing.xml'), 'w', encoding='utf-8') as f:
                f.write(text)
            md = os.path.join(folder, 'reference.md')
            with open(md, 'w', encoding='utf-8') as f:
                f.write(written if written is not None else markdown(load(folder)))
            found = problems_of(load(folder), md)
            if bool(found) != bool(expected):
                print(f'self-test "{name}": expected {"a problem" if expected else "none"}, got {found}')
                failures += 1
    if not failures:
        print(f'self-test: {len(cases) + len(readme_cases)} cases as expected')
    return 1 if failures else 0


def main(args):
    if args[:1] == ['--self-test']:
        return self_test()
    if args[:1] == ['embed'] and len(args) in (2, 3):
        return embed(args[1] if len(args) == 3 else CLASSES, args[-1])
    if args[:1] == ['markdown'] and len(args) <= 2:
        classes = load(CLASSES)
        with open(args[1] if len(args) == 2 else MARKDOWN, 'w', encoding='utf-8') as f:
            f.write(markdown(classes))
        # The README's paragraphs with the repository's own reference only.
        return write_readme(classes, README) if len(args) == 1 else 0
    if args[:1] == ['check'] and len(args) in (1, 3, 4):
        return check(*(args[1:] or [CLASSES, MARKDOWN, README]))
    print('usage: class-reference.py embed [CLASSES_DIR] OUT.cpp | markdown [OUT.md] '
          '| check [CLASSES_DIR MARKDOWN [README]] | --self-test', file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
