"""The formula text language through parse_formula: accepted texts and the trees they give (in the canonical
text form), rejected texts with their exact messages and byte positions, and a fuzz of the parser."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tavrel_python import Formula, parse_formula

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))

ACCEPTED = [
    # precedence and associativity
    ("G[0, 5](x > 0.5)", "G[0, 5](x > 0.5)"),
    ("a > 1 && b <= 2 -> F[0, 1.5](c < $lim)", "((a > 1) ∧ (¬(b > 2))) → (F[0, 1.5](c < $lim))"),
    ("a > 0 or b > 0 and c > 0", "(a > 0) v ((b > 0) ∧ (c > 0))"),
    ("a>0 -> b>0 implies c>0", "(a > 0) → ((b > 0) → (c > 0))"),
    ("a>0 U[0,1] b>0 until[2,3] c>0", "((a > 0) U[0, 1] (b > 0)) U[2, 3] (c > 0)"),
    ("!a > 0 U[0, 1] not (b > 0)", "(¬(a > 0)) U[0, 1] (¬(b > 0))"),
    ("x > 1 || y > 1 || z > 1", "((x > 1) v (y > 1)) v (z > 1)"),
    ("a>1 -> b>1 || c>1", "(a > 1) → ((b > 1) v (c > 1))"),
    ("a>1 || b>1 -> c>1", "((a > 1) v (b > 1)) → (c > 1)"),
    ("x>1 U[0,1] y>1 && z>1", "((x > 1) U[0, 1] (y > 1)) ∧ (z > 1)"),
    ("x>1 U[0,1] (y>1 U[0,1] z>1)", "(x > 1) U[0, 1] ((y > 1) U[0, 1] (z > 1))"),
    ("F[0,1](x>1) U[0,1] G[0,1](y>1)", "(F[0, 1](x > 1)) U[0, 1] (G[0, 1](y > 1))"),
    ("not(x>1) && y<2", "(¬(x > 1)) ∧ (y < 2)"),
    ("not x > 1", "¬(x > 1)"),
    ("!!x>1", "¬(¬(x > 1))"),
    ("(((x>1)))", "x > 1"),
    ("true && false", "(True) ∧ (False)"),
    # comparisons and their operands
    ("x >= y", "¬(x < $y)"),
    ("x <= $v", "¬(x > $v)"),
    ("x>=1", "¬(x < 1)"),
    ("x<=-1", "¬(x > -1)"),
    ("x > -.5", "x > -0.5"),
    ("x > 5.", "x > 5"),
    ("x > 007.250", "x > 7.25"),
    ("x > -0.0", "x > -0"),
    ("x > $ v", "x > $v"),
    ("x > true", "x > $true"),
    ("x > inf", "x > $inf"),
    ("x > " + "9" * 400, "x > inf"),
    ("x > -" + "9" * 400, "x > -inf"),
    ("x > 0." + "0" * 400 + "5", "x > 0"),
    ("x > 9007199254740993", "x > 9007199254740992"),  # nearest double, ties to even
    # names: whole identifiers first, reserved words only where a unary starts
    ("and > 1 and and > 2", "(and > 1) ∧ (and > 2)"),
    ("Fx > 1", "Fx > 1"),
    ("nothing > 1", "nothing > 1"),
    ("true1 > 1", "true1 > 1"),
    ("U > 1 U[0, 1] until > 2", "(U > 1) U[0, 1] (until > 2)"),
    ("température > 20", "température > 20"),
    ("_x1 > 0", "_x1 > 0"),
    ("x² > 1", "x² > 1"),
    ("Ⅷ > 1", "Ⅷ > 1"),
    # raw tokens need no boundary, whitespace is Unicode White_Space
    ("a>1&&b>2", "(a > 1) ∧ (b > 2)"),
    ("a>1->b>2", "(a > 1) → (b > 2)"),
    ("a>1 or(b>2)", "(a > 1) v (b > 2)"),
    ("a > 1 U[0,1]b > 2", "(a > 1) U[0, 1] (b > 2)"),
    ("x\t>\n1\u00a0&&\u3000y<2\u2028", "(x > 1) ∧ (y < 2)"),
    ("x > 1 \u0085", "x > 1"),
    # temporal forms and intervals
    ("eventually[0,1](x>1)", "F[0, 1](x > 1)"),
    ("globally [0,1] (x>1)", "G[0, 1](x > 1)"),
    ("F [ 1 , 2 ] (x>1)", "F[1, 2](x > 1)"),
    ("F[0, 0](x > 1)", "F[0, 0](x > 1)"),
    ("F[-0, 1](x > 1)", "F[0, 1](x > 1)"),
    ("F[0.0000000001, 1](x>1)", "F[0, 1](x > 1)"),
    ("G[0.1, 0.2](x>1)", "G[0.1, 0.2](x > 1)"),
]


@pytest.mark.parametrize("text, tree", ACCEPTED)
def test_accepted_texts(text, tree):
    assert str(parse_formula(text)) == tree


E = "Unexpected token: "
REJECTED = [
    ("x > 1 U [0, 1] y > 2", 6, "Unexpected trailing characters: 'U [0, 1] y > 2'"),
    ("x>1 until [0,1] y>1", 4, "Unexpected trailing characters: 'until [0,1] y>1'"),
    ("F[0, 1] x > 1", 8, "Expected '(', found Some('x')"),
    ("F[2, 1](x > 1)", 7, "Invalid interval: start (2) > end (1)"),
    ("F[0.5,0.25](x>1)", 11, "Invalid interval: start (0.5) > end (0.25)"),
    ("F[-1, 1](x > 1)", 8, "Time interval bounds must be non-negative"),
    ("F[1.5,-2](x>1)", 9, "Time interval bounds must be non-negative"),
    ("x", 0, E + '"x"'),
    ("", 0, E + '"end of input"'),
    ("\u00a0", 2, E + '"end of input"'),
    ("x > 1 &&", 8, E + '"end of input"'),
    ("x>1 implies", 11, E + '"end of input"'),
    ("x > ", 4, "Expected identifier"),
    ("x > $5", 5, "Expected identifier"),
    ("x > $", 5, "Expected identifier"),
    ("G[0, a](x > 1)", 5, "Expected number"),
    ("F[ -a,1](x>1)", 3, "Expected number"),
    ("x > 1e3", 5, "Unexpected trailing characters: 'e3'"),
    # positions count UTF-8 bytes
    ("é > 1 &&", 9, E + '"end of input"'),
    ("x\u200b> 1", 0, E + '"x"'),
    ("1x > 0", 0, E + '"1"'),
    ("٣x > 1", 0, E + '"٣"'),
    ("e\u0301 > 1", 0, E + '"e"'),
    ("a > 1 andb > 2", 6, "Unexpected trailing characters: 'andb > 2'"),
    ("a > 1 and_b > 2", 6, "Unexpected trailing characters: 'and_b > 2'"),
    ("a > 1 andé > 2", 6, "Unexpected trailing characters: 'andé > 2'"),
    ("a > 1 and² > 2", 6, "Unexpected trailing characters: 'and² > 2'"),
    ("a > 1 AND b > 2", 6, "Unexpected trailing characters: 'AND b > 2'"),
    ("x > 1 ∧ y > 2", 6, "Unexpected trailing characters: '∧ y > 2'"),
    ("TRUE", 0, E + '"T"'),
    ("x == 1", 0, E + '"x"'),
    ("x != 1", 0, E + '"x"'),
    ("x = 1", 0, E + '"x"'),
    ("5 > x", 0, E + '"5"'),
    ("-5", 0, E + '"-"'),
    ("x > - 5", 4, "Expected identifier"),
    ("x > +1", 4, "Expected identifier"),
    ("x >> 1", 3, "Expected identifier"),
    ("x > 1.2.3", 7, "Unexpected trailing characters: '.3'"),
    ("x > 1_000", 5, "Unexpected trailing characters: '_000'"),
    ("true > 1", 5, "Unexpected trailing characters: '> 1'"),
    ("F > 1", 2, "Expected '[', found Some('>')"),
    ("F", 1, "Expected '[', found None"),
    ("F(0,1)", 1, "Expected '[', found Some('(')"),
    ("F[0 1](x>1)", 4, "Expected ',', found Some('1')"),
    ("F[0,1)(x>1)", 5, "Expected ']', found Some(')')"),
    ("F[1e1,2](x>1)", 3, "Expected ',', found Some('e')"),
    ("x > 1 U[0,1", 11, "Expected ']', found None"),
    ("x > 1 U[0,1]", 12, E + '"end of input"'),
    ("(a > 1", 6, "Expected ')', found None"),
    ("a > 1)", 5, "Unexpected trailing characters: ')'"),
    ("not", 3, E + '"end of input"'),
    ("not > 1", 4, E + '">"'),
    ("x>1 and y", 8, E + '"y"'),
    ("a>1 ||| b>1", 6, E + '"|"'),
    ("x > y z", 6, "Unexpected trailing characters: 'z'"),
    # the found-character form and the quoted form of the offending character
    ("F[0,1](x>1\x00", 10, "Expected ')', found Some('\\0')"),
    ("F[0,1](x>1\\", 10, "Expected ')', found Some('\\\\')"),
    ("F[0,1](x>1'", 10, "Expected ')', found Some('\\'')"),
    ('F[0,1](x>1"', 10, "Expected ')', found Some('\"')"),
    ("F[0,1](x>1é", 10, "Expected ')', found Some('é')"),
    ("F[0,1](x>1\u0301", 10, "Expected ')', found Some('\\u{301}')"),
    ("F[0,1](x>1\ufeff", 10, "Expected ')', found Some('\\u{feff}')"),
    ("F[0,1](x>1\x01", 10, "Expected ')', found Some('\\u{1}')"),
    ("F[0,1](x>1\U0001F600", 10, "Expected ')', found Some('\U0001F600')"),
    ("F[0,1](x>1\u0085", 12, "Expected ')', found None"),
    ('"', 0, E + '"\\""'),
    ("'", 0, E + "\"'\""),
    ("\\", 0, E + '"\\\\"'),
    ("\x00", 0, E + '"\\0"'),
    ("\x7f", 0, E + '"\\u{7f}"'),
    ("\u200b", 0, E + '"\\u{200b}"'),
    ("\u0301", 0, E + '"\\u{301}"'),
    ("¬x > 1", 0, E + '"¬"'),
]


@pytest.mark.parametrize("text, position, message", REJECTED)
def test_rejected_texts(text, position, message):
    with pytest.raises(ValueError) as e:
        parse_formula(text)
    assert str(e.value) == f"Parse error at position {position}: {message}"


@pytest.mark.parametrize("bound", ["9" * 400, "18446744073709551616"])
def test_interval_bound_beyond_durations_is_an_internal_error(internal_error, bound):
    with pytest.raises(internal_error) as e:
        parse_formula(f"F[0, {bound}](x > 1)")
    assert str(e.value) == "cannot convert float seconds to Duration: value is either too big or NaN"


WHITE_SPACE = [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F,
               0x205F, 0x3000]


def test_exactly_the_unicode_white_space_separates_tokens():
    # A character after a complete comparison inside parentheses is either skipped or reported. Every
    # White_Space character lies in the basic plane.
    for cp in range(0x10000):
        if 0xD800 <= cp < 0xE000 or chr(cp) in ".0123456789":
            continue
        try:
            parse_formula(f"(x > 1{chr(cp)})")
            skipped = True
        except ValueError:
            skipped = False
        assert skipped == (cp in WHITE_SPACE), hex(cp)


# Texts built from the tokens of the language, so that most of them get deep into the grammar.
PIECES = ["x", "y", "é", " ", "\t", "\u00a0", ">", "<", ">=", "<=", "$", "1", "-", ".5", "(", ")", "[", "]",
          ",", "!", "not ", "&&", "||", " and ", " or ", "->", " implies ", "U[", "until[", "F", "G",
          "eventually", "globally", "true", "false", "0", "2", "e", "_", "\x00", "\u0301", "'", '"']


@settings(max_examples=100 if SANITIZED else 400, deadline=None)
@given(st.lists(st.sampled_from(PIECES), max_size=25))
def test_parser_never_fails_otherwise(pieces):
    text = "".join(pieces)
    try:
        printed = str(parse_formula(text))
    except ValueError as e:
        prefix, _, rest = str(e).partition(": ")
        assert prefix.startswith("Parse error at position ")
        assert 0 <= int(prefix.rsplit(" ", 1)[1]) <= len(text.encode())
        assert rest
    else:
        assert printed


@st.composite
def readable_formulas(draw, depth=3):
    """Formulas of the forms whose canonical text the language reads back."""
    if depth == 0 or draw(st.booleans()):
        signal = draw(st.sampled_from(["x", "speed", "é1"]))
        if draw(st.booleans()):
            return draw(st.sampled_from([Formula.gt_var, Formula.lt_var]))(signal, "lim")
        value = draw(st.floats(-1e6, 1e6, allow_nan=False, allow_infinity=False))
        return draw(st.sampled_from([Formula.gt, Formula.lt]))(signal, value)
    a = draw(st.sampled_from([0.0, 0.25, 1.0, 2.5]))
    b = a + draw(st.sampled_from([0.0, 0.5, 3.0]))
    child = readable_formulas(depth - 1)
    kind = draw(st.sampled_from(["F", "G", "U"]))
    if kind == "U":
        return Formula.until(a, b, draw(child), draw(child))
    return (Formula.eventually if kind == "F" else Formula.always)(a, b, draw(child))


@settings(max_examples=50 if SANITIZED else 200, deadline=None)
@given(readable_formulas())
def test_canonical_text_of_comparisons_and_temporal_forms_reads_back(f):
    assert str(parse_formula(str(f))) == str(f)
