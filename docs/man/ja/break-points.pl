#!/usr/bin/perl
# Gives groff the places where a line of Japanese text may break. groff
# breaks only at spaces, and Japanese has none inside a sentence, so it
# would run a sentence past the edge of the terminal. Between two Japanese
# characters this puts groff's zero-width break point \: , except where
# Japanese typesetting forbids a break (kinsoku): before closing
# punctuation, the prolonged sound mark and small kana, and after an
# opening bracket, and inside a word of full-width letters. A line break in the source between two Japanese
# characters becomes such a break point too, not the space groff would make
# of it: Japanese puts no space after 、 or 。. The source stays readable;
# the installed page is this filter's output.
#   break-points.pl < PAGE > PAGE-WITH-BREAK-POINTS
# Only perl-base, which every Debian system has: no I/O layers, no Unicode
# property tables, the code points named as ranges.
use strict;
use warnings;
use utf8;

# CJK punctuation, hiragana, katakana, CJK ideographs (with extension A),
# full-width forms.
my $japanese = qr/[\x{3000}-\x{30FF}\x{3400}-\x{4DBF}\x{4E00}-\x{9FFF}\x{FF01}-\x{FF60}]/;
my $no_break_before = qr/[、。，．）」』】〉》ー・ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ！？：；\x{FF09}]/;
my $no_break_after = qr/[（「『【〈《\x{FF08}]/;
# Full-width Latin letters and digits make words (ＨＥＬＰ, ＯＫ) that stay whole.
my $full_width_word = qr/[\x{FF10}-\x{FF19}\x{FF21}-\x{FF3A}\x{FF41}-\x{FF5A}]/;

my @lines = <STDIN>;
utf8::decode($_) or die "not UTF-8: $_" for @lines;
my $in_name_section = 0;
for my $at (0 .. $#lines) {
  my $line = $lines[$at];
  # The NAME section stays as written: mandb and lexgrog read "name \- what
  # it does" from it, and a break point there makes whatis and apropos find
  # nothing.
  $in_name_section = $line =~ /^\.SH\s+"?(?:名前|NAME)"?\s*$/ if $line =~ /^\.SH\b/;
  next if $in_name_section;
  # Comments and the title line stay as they are.
  next if $line =~ /^\.(?:\\"|TH )/;
  $line =~ s/(?<=$japanese)(?<!$no_break_after)(?=$japanese)(?!$no_break_before)
             (?!(?<=$full_width_word)$full_width_word)/\\:/gx;
  my $next = $at < $#lines ? $lines[$at + 1] : '';
  if ($line !~ /^\./ && $next !~ /^[.']/ && $line =~ /$japanese\n\z/ && $next =~ /\A$japanese/) {
    my $joined = $line =~ /$no_break_after\n\z/ || $next =~ /\A$no_break_before/ ? '\\c' : '\\:\\c';
    $line =~ s/\n\z/$joined\n/;
  }
  $lines[$at] = $line;
}
utf8::encode($_) for @lines;
print @lines;
