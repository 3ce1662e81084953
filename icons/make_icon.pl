#!/usr/bin/env perl
# Draws the application icon of Vexlo at any size and writes it as a Windows
# icon file (several sizes) or as one PNG file. The picture is described
# here in unit coordinates, so every size is drawn from the same shapes:
# a blue rounded square, four white viewfinder corners and a red dot (a shot
# and a recording).
#
#   perl make_icon.pl ico OUT.ico          16, 20, 24, 32, 40, 48, 64 and 256 pixels
#   perl make_icon.pl png SIZE OUT.png     one size
use strict;
use warnings;
use Compress::Zlib qw(compress crc32);

my $SAMPLES = 4;    # per axis: 16 samples a pixel for smooth edges

sub clamp01 { my $v = shift; return $v < 0 ? 0 : $v > 1 ? 1 : $v }

# Distance from point (px, py) to the segment (ax, ay)-(bx, by).
sub segment_distance {
  my ($px, $py, $ax, $ay, $bx, $by) = @_;
  my ($dx, $dy) = ($bx - $ax, $by - $ay);
  my $t = clamp01((($px - $ax) * $dx + ($py - $ay) * $dy) / ($dx * $dx + $dy * $dy));
  my ($cx, $cy) = ($ax + $t * $dx - $px, $ay + $t * $dy - $py);
  return sqrt($cx * $cx + $cy * $cy);
}

sub inside_rounded_square {
  my ($x, $y, $inset, $radius) = @_;
  my ($lo, $hi) = ($inset + $radius, 1 - $inset - $radius);
  my $cx = $x < $lo ? $lo : $x > $hi ? $hi : $x;
  my $cy = $y < $lo ? $lo : $y > $hi ? $hi : $y;
  return ($x - $cx)**2 + ($y - $cy)**2 <= $radius**2;
}

# The shapes at one size. Small sizes get lines of whole pixels on pixel
# boundaries and no margin, so that they stay sharp.
my %shape;
sub set_size {
  my ($size) = @_;
  my $line = $size < 48 ? 0.09 * $size < 1.5 ? 1 : 2 : 0.09 * $size;    # in pixels
  my $small = $size < 32;    # the corners further out and shorter, the dot smaller
  my $k = int(($small ? 0.22 : 0.25) * $size - $line / 2 + 0.5);
  my $near = ($k + $line / 2) / $size;
  my $far = 1 - $near;
  my $arm = int(($small ? 0.14 : 0.17) * $size + 0.5) / $size;
  %shape = (
    inset => $size <= 24 ? 0 : 0.04,
    radius => $size <= 24 ? 0.18 : 0.21,
    half_line => $line / 2 / $size,
    dot => $small ? 0.1 : 0.115,
    brackets => [],
  );
  for my $corner ([$near, $near, 1, 1], [$far, $near, -1, 1], [$near, $far, 1, -1], [$far, $far, -1, -1]) {
    my ($x, $y, $sx, $sy) = @$corner;
    push @{$shape{brackets}}, [$x, $y, $x + $sx * $arm, $y], [$x, $y, $x, $y + $sy * $arm];
  }
}

# The colour of one sample point as [r, g, b, a] (0..1), shapes over each other.
sub sample {
  my ($x, $y) = @_;
  return [0, 0, 0, 0] unless inside_rounded_square($x, $y, $shape{inset}, $shape{radius});
  for my $segment (@{$shape{brackets}}) {
    return [1, 1, 1, 1] if segment_distance($x, $y, @$segment) <= $shape{half_line};
  }
  my $dot = sqrt(($x - 0.5)**2 + ($y - 0.5)**2);
  return [0.957, 0.247, 0.369, 1] if $dot <= $shape{dot};
  # Background: a vertical gradient from a light to a deep blue.
  my $t = clamp01(($y - $shape{inset}) / (1 - 2 * $shape{inset}));
  return [0.231 + (0.114 - 0.231) * $t, 0.510 + (0.306 - 0.510) * $t, 0.965 + (0.847 - 0.965) * $t, 1];
}

# RGBA bytes of the icon at `size` x `size`, rows top-down, straight alpha.
sub render {
  my ($size) = @_;
  set_size($size);
  my $samples = $size >= 128 ? 2 : $SAMPLES;    # large images need less smoothing
  my $pixels = '';
  for my $row (0 .. $size - 1) {
    for my $column (0 .. $size - 1) {
      my @sum = (0, 0, 0, 0);
      for my $sy (0 .. $samples - 1) {
        for my $sx (0 .. $samples - 1) {
          my $s = sample(($column + ($sx + 0.5) / $samples) / $size, ($row + ($sy + 0.5) / $samples) / $size);
          $sum[$_] += $s->[$_] * $s->[3] for 0 .. 2;    # premultiplied while averaging
          $sum[3] += $s->[3];
        }
      }
      my $n = $samples * $samples;
      my $alpha = $sum[3] / $n;
      my @rgb = map { $alpha > 0 ? $sum[$_] / $sum[3] : 0 } 0 .. 2;
      $pixels .= pack('C4', (map { int($_ * 255 + 0.5) } @rgb), int($alpha * 255 + 0.5));
    }
  }
  return $pixels;
}

sub png_chunk {
  my ($type, $data) = @_;
  return pack('N', length $data) . $type . $data . pack('N', crc32($type . $data));
}

sub png {
  my ($size, $rgba) = @_;
  my $raw = '';
  $raw .= "\0" . substr($rgba, $_ * $size * 4, $size * 4) for 0 .. $size - 1;
  return "\x89PNG\r\n\x1a\n"
    . png_chunk('IHDR', pack('NNCCCCC', $size, $size, 8, 6, 0, 0, 0))
    . png_chunk('IDAT', compress($raw, 9))
    . png_chunk('IEND', '');
}

# An icon image as a DIB: the header (twice the height, for the mask), BGRA
# rows bottom-up, then an empty AND mask (the alpha channel decides).
sub dib {
  my ($size, $rgba) = @_;
  my $header = pack('VVVvvVVVVVV', 40, $size, $size * 2, 1, 32, 0, 0, 0, 0, 0, 0);
  my $pixels = '';
  for my $row (reverse 0 .. $size - 1) {
    my $line = substr($rgba, $row * $size * 4, $size * 4);
    $pixels .= pack('C4', (unpack('C4', substr($line, $_ * 4, 4)))[2, 1, 0, 3]) for 0 .. $size - 1;
  }
  my $mask_row = int(($size + 31) / 32) * 4;
  return $header . $pixels . ("\0" x ($mask_row * $size));
}

sub write_file {
  my ($path, $bytes) = @_;
  open(my $out, '>:raw', "$path.tmp") or die "make_icon: cannot write $path.tmp: $!\n";
  print $out $bytes;
  close($out) or die "make_icon: cannot write $path.tmp: $!\n";
  rename("$path.tmp", $path) or die "make_icon: cannot rename $path.tmp: $!\n";
}

my $kind = shift @ARGV // '';
if ($kind eq 'ico' && @ARGV == 1) {
  my @sizes = (16, 20, 24, 32, 40, 48, 64, 256);
  my @images = map { $_ == 256 ? png($_, render($_)) : dib($_, render($_)) } @sizes;
  my $offset = 6 + 16 * @sizes;
  my $directory = pack('vvv', 0, 1, scalar @sizes);
  for my $i (0 .. $#sizes) {
    my $side = $sizes[$i] == 256 ? 0 : $sizes[$i];
    $directory .= pack('CCCCvvVV', $side, $side, 0, 0, 1, 32, length $images[$i], $offset);
    $offset += length $images[$i];
  }
  write_file($ARGV[0], join('', $directory, @images));
} elsif ($kind eq 'png' && @ARGV == 2 && $ARGV[0] =~ /^[1-9][0-9]*$/) {
  write_file($ARGV[1], png($ARGV[0], render($ARGV[0])));
} else {
  die "usage: make_icon.pl ico OUT.ico | make_icon.pl png SIZE OUT.png\n";
}
