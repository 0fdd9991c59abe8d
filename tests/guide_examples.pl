#!/usr/bin/perl
# Runs the shell examples of the user's guide and compares what they print with what the guide
# shows, so that a guide that drifts from the programs fails the suite.
#
#   guide_examples.pl <guide.md> <build directory> [<cmake>]
#
# The examples are the guide's ```sh blocks, run in order by one bash, with standard error
# joined to standard output, in a fresh directory that is HOME and the current directory and
# holds `build`, a link to the build directory (so that the guide's `cmake --install build ...`
# installs this build). In a block, a line that begins with "$ " is a command; a command whose
# line ends with a backslash goes on on the next line, and one with a here-document (<<WORD or
# <<'WORD') takes the lines up to WORD. Every other line is the output of the command before it,
# compared exactly:
#   - a line "..." stands for any number of lines, none included;
#   - in a block opened with "```sh clock", every time stamp (MM/DD/YY hh:mm:ss) stands for any
#     time stamp, since the programs that take the clock give no way to set it;
#   - a block opened with "```sh norun" is not run (the build, which the suite has done already).
# Ends with 0 when every command printed what the guide shows, else 1 after naming each
# difference with the guide's line number.
use strict;
use warnings;
use File::Temp qw(tempdir);
use File::Basename qw(dirname);

my ($guide, $build, $cmake) = @ARGV;
die "usage: $0 <guide.md> <build directory> [<cmake>]\n" unless defined $build;

open(my $in, '<', $guide) or die "cannot read $guide: $!\n";
my @lines = <$in>;
close($in);
chomp @lines;

# The commands: text, the guide's line number, the lines shown after it, the block's options.
my @commands;
my $stamp = qr{\d\d/\d\d/\d\d \d\d:\d\d:\d\d};
for (my $i = 0; $i < @lines; ++$i) {
  next unless $lines[$i] =~ /^```sh(?:\s+(.*))?$/;
  my %options = map { $_ => 1 } split ' ', ($1 // '');
  my $start = $i + 1;
  for my $option (keys %options) {
    die "$guide:$start: unknown mark \"$option\" (clock, norun)\n" unless $option =~ /^(clock|norun)$/;
  }
  my @block;
  for (++$i; $i < @lines && $lines[$i] ne '```'; ++$i) {
    push @block, [$lines[$i], $i + 1];
  }
  die "$guide:$start: the block has no end\n" if $i >= @lines;
  next if $options{norun};
  for (my $j = 0; $j < @block; ++$j) {
    my ($text, $number) = @{$block[$j]};
    if ($text =~ /^\$ (.*)$/) {
      my $command = $1;
      while ($command =~ /\\$/ && $j + 1 < @block) {
        $command .= "\n" . $block[++$j][0];
      }
      if ($command =~ /<<-?\s*'?(\w+)'?/) {
        my $word = $1;
        while ($j + 1 < @block) {
          my $line = $block[++$j][0];
          $command .= "\n$line";
          last if $line eq $word;
        }
      }
      push @commands, {text => $command, line => $number, shown => [], clock => $options{clock}};
    } elsif (@commands && $commands[-1]{line} >= $start) {
      push @{$commands[-1]{shown}}, $text;
    } else {
      die "$guide:$number: output before the block's first command\n";
    }
  }
}
die "$guide: no ```sh examples\n" unless @commands;

my $home = tempdir('tqguide.XXXXXX', TMPDIR => 1, CLEANUP => 1);
symlink($build, "$home/build") or die "cannot link the build directory: $!\n";
my $path = '/usr/local/bin:/usr/bin:/bin';
$path = dirname($cmake) . ":$path" if defined $cmake && length $cmake;

# Each command is preceded by a mark that no program prints, so its output can be cut out.
my $script = "exec 2>&1\ncd \"\$HOME\"\n";
for my $n (0 .. $#commands) {
  $script .= "printf '\\036%d\\n' $n\n$commands[$n]{text}\n";
}
$script .= "printf '\\036end\\n'\n";
open(my $sh, '>', "$home/.examples.sh") or die "cannot write the script: $!\n";
print $sh $script;
close($sh);

my %env = (HOME => $home, PATH => $path, LANG => 'C', LC_ALL => 'C', TERM => 'dumb');
# The time zone of the clock, and the sanitizer settings of a sanitizer build, pass through.
for my $name (qw(TZ ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS)) {
  $env{$name} = $ENV{$name} if defined $ENV{$name};
}
local %ENV = %env;
my $output = `timeout 240 bash --norc --noprofile "$home/.examples.sh" </dev/null`;
my $status = $?;

my %printed;
my $current;
for my $line (split /\n/, $output, -1) {
  if ($line =~ /^(.*)\036(\d+|end)$/) {
    # Output without a final newline runs into the mark; it is shown as a line of its own.
    push @{$printed{$current}}, $1 if defined $current && length $1;
    $current = $2;
    $printed{$current} = [];
  } elsif (defined $current) {
    push @{$printed{$current}}, $line;
  }
}
if (!exists $printed{end}) {
  print STDERR "the examples did not run to their end (status $status)\n";
}

# True when the printed lines are what the guide shows.
sub matches {
  my ($shown, $got, $clock) = @_;
  if (!@$shown) { return !@$got; }
  my ($first, @rest) = @$shown;
  if ($first eq '...') {
    for my $skip (0 .. @$got) {
      return 1 if matches(\@rest, [@$got[$skip .. $#$got]], $clock);
    }
    return 0;
  }
  return 0 unless @$got;
  my ($line, @others) = @$got;
  my $pattern = quotemeta($first);
  if ($clock) {
    (my $stamps = $first) =~ s/$stamp/\0/g;
    $pattern = join($stamp, map { quotemeta } split(/\0/, $stamps, -1));
  }
  return 0 unless $line =~ /^$pattern$/;
  return matches(\@rest, \@others, $clock);
}

my $failures = 0;
for my $n (0 .. $#commands) {
  my $c = $commands[$n];
  my $got = $printed{$n};
  if (!defined $got) {
    print STDERR "$guide:$c->{line}: not run: \$ $c->{text}\n";
    ++$failures;
    next;
  }
  next if matches($c->{shown}, $got, $c->{clock});
  ++$failures;
  print STDERR "$guide:$c->{line}: \$ $c->{text}\n";
  print STDERR "  the guide shows:\n", map({ "    |$_\n" } @{$c->{shown}});
  print STDERR "  the programs print:\n", map({ "    |$_\n" } @$got);
}
my $count = @commands;
print "$count commands of the guide run, $failures differ from it\n";
exit($failures || !exists $printed{end} ? 1 : 0);
