#!/usr/bin/perl
# Gives groff the places where a line of Japanese text may break. groff
# breaks only at spaces, and Japanese has none inside a sentence, so it
# would run a sentence past the edge of the terminal. Between two Japanese
# characters this puts groff's zero-width break point \: , except where
# Japanese typesetting forbids a break (kinsoku): before closing
# punctuation, the prolonged sound mark and small kana, and after an
# opening bracket. A line break in the source between two Japanese
# characters becomes such a break point too, not the space groff would make
# of it: Japanese puts no space after 、 or 。. The source stays readable;
# the installed page is this filter's output.
#   break-points.pl < PAGE > PAGE-WITH-BREAK-POINTS
use strict;
use warnings;
use utf8;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';

my $japanese = qr/[\p{Han}\p{Hiragana}\p{Katakana}\x{3000}-\x{303F}\x{FF01}-\x{FF60}\x{30FC}]/;
my $no_break_before = qr/[、。，．）」』】〉》ー・ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ！？：；\x{FF09}]/;
my $no_break_after = qr/[（「『【〈《\x{FF08}]/;

my @lines = <STDIN>;
for my $at (0 .. $#lines) {
  my $line = $lines[$at];
  # Comments and the title line stay as they are.
  next if $line =~ /^\.(?:\\"|TH )/;
  $line =~ s/(?<=$japanese)(?<!$no_break_after)(?=$japanese)(?!$no_break_before)/\\:/g;
  my $next = $at < $#lines ? $lines[$at + 1] : '';
  if ($line !~ /^\./ && $next !~ /^[.']/ && $line =~ /$japanese\n\z/ && $next =~ /\A$japanese/) {
    my $joined = $line =~ /$no_break_after\n\z/ || $next =~ /\A$no_break_before/ ? '\\c' : '\\:\\c';
    $line =~ s/\n\z/$joined\n/;
  }
  $lines[$at] = $line;
}
print @lines;
