# The ratios of bench/run as a bar chart: each tool's time (and, for the
# folder, its instruction count) divided by the expat floor's in the same run.
# Each job's file (ratios.dat, ebooks.dat) has a column per tool, named in
# its first line (bench/run counts them):
#   gnuplot -e "datafile='ratios.dat'; outfile='ratios.png'; tools=5" bench/chart.gp
if (!exists("tools")) tools = 4
set terminal pngcairo size 900,420 font ",10" noenhanced
set output outfile
set title "Time and instructions relative to a bare expat pass (1 = expat floor; lower is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top left horizontal
set ylabel "× expat floor"
set yrange [0:*]
set grid ytics
set xtics nomirror
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 linewidth 1.5 linecolor rgb "#555555"
colors = "#1f77b4 #ff7f0e #2ca02c #9a9a9a #d62728 #8c564b #9467bd #e377c2"
plot for [i=2:tools+1] datafile using i:xtic(1) title columnheader(i) linecolor rgb word(colors, i-1)
