#!/usr/bin/perl
# The installation's mail script: the escalation job leaves a mail in html/tmp/promote.txt (its
# first line the recipients, then the text) and runs this script without arguments.
# The mail goes to the machine's sendmail interface; no shell is involved, so neither the
# recipients nor the text can run anything.
use strict;
use warnings;
use Fcntl qw(O_RDONLY O_NOFOLLOW);
use File::Basename qw(dirname);
use File::Spec;

# This script lives in <installation>/cgi; KXI, which the job sets, names the same directory.
my $install = $ENV{KXI};
$install = File::Spec->rel2abs(dirname(dirname(File::Spec->rel2abs($0))))
  unless defined $install && length $install;
my $promote = "$install/html/tmp/promote.txt";
my $sendmail = $ENV{TQ_SENDMAIL} || '/usr/sbin/sendmail';

sub fail {
  print STDERR "tqsend: $_[0]\n";
  exit 1;
}

# html/tmp is writable by the web server: a link planted under the name must not make this
# script, which the job may run as root, mail the file it points to.
sysopen(my $in, $promote, O_RDONLY | O_NOFOLLOW) or fail("cannot read $promote: $!");
my $first = <$in>;
my @text = <$in>;
close($in);
$first = '' unless defined $first;
$first =~ s/\r?\n\z//;
s/\r\n\z/\n/ for @text;

# Recipients are blank-separated (an assignee list) or comma-separated (a project's list).
my @recipients = grep { length } split /[\s,;]+/, $first;
fail("no recipients in $promote") unless @recipients;
fail("no sendmail at $sendmail") unless -x $sendmail;

my $subject = @text ? $text[0] : 'Vireok urgent notification';
$subject =~ s/[\r\n]+//g;

# "--" ends sendmail's options, so a recipient that begins with "-" stays a recipient.
open(my $mail, '|-', $sendmail, '-oi', '--', @recipients)
  or fail("cannot start $sendmail: $!");
print $mail 'To: ', join(', ', @recipients), "\n";
print $mail "Subject: $subject\n";
print $mail "\n";
print $mail @text;
close($mail) or fail($! ? "cannot write to $sendmail: $!" : "$sendmail ended with status " . ($? >> 8));
exit 0;
